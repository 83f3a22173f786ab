# Curves that fit far worse than the others: the misfit ratios of
# curve_misfit() on clean data sets and on sets with one odd curve, the warp
# RMSE of the other curves with the odd curve in and left out, and so the
# limit above which a curve is reported.
#
# Clean sets: bexolt_curves and the example fit bexolt_fit; the test
# fixture of tests/testthat (4 curves of 25 points) at its test length and
# at the default; simulate_curves() sets of N = 5, 10, 30 curves of T = 30,
# 50 points with K = 1 and 2 components (two seeds each; K = 2 with the
# components over the two peaks); the Berkeley growth velocity curves of the
# first 15 girls and the first 15 boys. For a look beyond them (not used to
# set the limit): curves whose heights differ (offset within +-0.25, scale
# 0.74-1.35) and curves warped outside the model's family, as in
# bench/quality/data.R.
# Odd sets: curve 3 of bexolt_curves, and of a simulated set of 10 curves,
# replaced by a step (as.numeric(t > 0.5)) or by itself x 0.1.
# Every fit is bexolt() with its defaults (4 chains, exploration, default
# lengths), seed 1, on 2 cores.
#
# The warp RMSE of the other curves is that of the issue: the root mean
# square over their observation times of the best draw's warped times
# against the true ones ("raw"); "centred" takes the mean over the curves
# compared off both first (the common drift no registration identifies).
#
# Run from the repository root (about 5 minutes on 6 cores):
#   Rscript bench/quality/oddcurve.R [workers=3] [out=bench/quality/oddcurve]
#     [cache=/tmp/bexolt-oddcurve]
# Writes out.csv (one row per fit) and the tables of out.md, whose notes
# from "Findings" on are kept as they are.

suppressPackageStartupMessages(library(bexolt))
source("bench/notes.R")
source("bench/quality/data.R")  # smooth_set()
opt <- list(workers = "3", out = "bench/quality/oddcurve", cache = "/tmp/bexolt-oddcurve")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
workers <- as.integer(opt$workers)
dir.create(opt$cache, showWarnings = FALSE, recursive = TRUE)

# The test fixture of tests/testthat/helper-fixtures.R.
fixture <- function() {
  set.seed(11)
  simulate_curves(ncurve = 4, npoint = 25, shift = c(-0.04, 0.02, -0.01, 0.03),
    amp = c(0.4, -0.3, 0.2, -0.3), sigma = 0.03)
}

sim_set <- function(N, T, K, seed) {
  set.seed(7919L * seed + 1009L * K + 101L * T + N)
  comp <- if (K == 1L) list() else
    list(centre = c(0.3, 0.65), left = c(0.15, 0.5), right = c(0.45, 0.8))
  do.call(simulate_curves, c(list(ncurve = N, npoint = T), comp))
}

heights_set <- function(seed, N = 20L, T = 50L) {
  set.seed(4409L * seed + 17L)
  sim <- simulate_curves(ncurve = N, npoint = T, sigma = 0)
  offset <- stats::runif(N, -0.25, 0.25)
  scale <- exp(stats::runif(N, -0.3, 0.3))
  sim$y <- sweep(sweep(sim$y, 2, scale, `*`), 2, offset, `+`) + stats::rnorm(N * T, 0, 0.05)
  sim
}

# The registration benchmark's curves warped outside the model's family,
# with every curve's times as a column.
smooth_curves <- function(seed) {
  s <- smooth_set(seed)
  list(time = matrix(s$time, s$T, s$N), y = s$y, warped = s$warped)
}

growth_first <- function(sex, n = 15L) {
  v <- growth_velocity(berkeley_growth, sex = sex)
  list(time = v$time, y = v$y[, seq_len(n)])
}

odd <- function(set, kind, j = 3L) {
  t <- set$time[, j]
  set$y[, j] <- if (kind == "step") as.numeric(t > 0.5) else set$y[, j] * 0.1
  set
}

# One task: a name, a group, the set, the curves to fit and the curves whose
# warp RMSE is measured.
task <- function(name, group, set, keep = NULL, measured = NULL, niter = NULL, nburn = NULL,
                 chains = 4L) {
  list(name = name, group = group, set = set, keep = keep, measured = measured,
    niter = niter, nburn = nburn, chains = chains)
}

tasks <- list(
  task("bexolt_curves", "clean", bexolt_curves, measured = -3L),
  task("fixture, niter 400", "clean", fixture(), niter = 400L, nburn = 200L, chains = 2L),
  task("fixture", "clean", fixture())
)
for (K in 1:2) for (N in c(5L, 10L, 30L)) for (T in c(30L, 50L)) for (s in 1:2) {
  tasks[[length(tasks) + 1L]] <- task(sprintf("sim N%d T%d K%d s%d", N, T, K, s), "clean",
    sim_set(N, T, K, s))
}
tasks <- c(tasks, list(
  task("girls 1-15", "clean", growth_first("girl")),
  task("boys 1-15", "clean", growth_first("boy")),
  task("heights s1", "beyond", heights_set(1)),
  task("heights s2", "beyond", heights_set(2)),
  task("smooth s1", "beyond", smooth_curves(1)),
  task("smooth s2", "beyond", smooth_curves(2))
))
sim10 <- sim_set(10L, 50L, 1L, 1L)
for (kind in c("step", "tenth")) {
  tasks <- c(tasks, list(
    task(sprintf("bexolt_curves, curve 3 %s", kind), "odd", odd(bexolt_curves, kind),
      measured = -3L),
    task(sprintf("bexolt_curves, curve 3 %s, left out", kind), "left out",
      odd(bexolt_curves, kind), keep = -3L, measured = -3L),
    task(sprintf("sim N10, curve 3 %s", kind), "odd", odd(sim10, kind), measured = -3L),
    task(sprintf("sim N10, curve 3 %s, left out", kind), "left out", odd(sim10, kind),
      keep = -3L, measured = -3L)
  ))
}
tasks <- c(tasks, list(task("sim N10", "clean", sim10, measured = -3L)))

rmse <- function(fit, set, task) {
  if (is.null(task$measured) || is.null(set$warped)) return(c(raw = NA, centred = NA))
  W <- warp_times(fit, fit$model$time)
  truth <- set$warped
  if (!is.null(task$keep)) truth <- truth[, task$keep, drop = FALSE] else {
    W <- W[, task$measured, drop = FALSE]
    truth <- truth[, task$measured, drop = FALSE]
  }
  c(
    raw = sqrt(mean((W - truth)^2)),
    centred = sqrt(mean(((W - rowMeans(W)) - (truth - rowMeans(truth)))^2))
  )
}

# One row per task, kept in `cache` (one file per task) so that a re-run
# fits only what is missing. A set that bexolt() refuses gets a row saying
# why.
run_task <- function(tk) {
  file <- file.path(opt$cache, paste0(gsub("[^A-Za-z0-9]+", "_", tk$name), ".rds"))
  if (file.exists(file)) return(readRDS(file))
  message(format(Sys.time(), "%H:%M:%S "), tk$name)
  set <- tk$set
  y <- if (is.null(tk$keep)) set$y else set$y[, tk$keep, drop = FALSE]
  time <- if (is.matrix(set$time)) set$time[, 1] else set$time
  t0 <- proc.time()[["elapsed"]]
  fit <- tryCatch(suppressWarnings(bexolt(y, time, niter = tk$niter, nburn = tk$nburn,
    chains = tk$chains, seed = 1, cores = 2, progress = FALSE)),
    bexolt_error = function(e) conditionMessage(e))
  if (is.character(fit)) {
    row <- data.frame(name = tk$name, group = tk$group, N = ncol(y), T = nrow(y),
      curve3 = NA_real_, max_other = NA_real_, flagged = paste("refused:", substr(fit, 1, 60)),
      rmse_raw = NA_real_, rmse_centred = NA_real_, sigma = NA_real_, seconds = NA_real_)
    saveRDS(row, file)
    return(row)
  }
  secs <- proc.time()[["elapsed"]] - t0
  mf <- curve_misfit(fit)
  r <- rmse(fit, set, tk)
  others <- if (is.null(tk$keep) && tk$group == "odd") mf$ratio[-3] else mf$ratio
  row <- data.frame(
    name = tk$name, group = tk$group, N = ncol(y), T = nrow(y),
    curve3 = if (tk$group == "odd") mf$ratio[3] else NA_real_,
    max_other = max(others), flagged = paste(mf$curve[mf$odd], collapse = " "),
    rmse_raw = r[["raw"]], rmse_centred = r[["centred"]],
    sigma = mean(as.array(fit)[, , "sigma"]), seconds = secs
  )
  saveRDS(row, file)
  row
}

# The quick sets first.
first <- order(!vapply(tasks, function(tk) tk$group %in% c("odd", "left out"), logical(1)),
  vapply(tasks, function(tk) ncol(tk$set$y), numeric(1)))
rows <- parallel::mclapply(tasks[first], run_task, mc.cores = workers, mc.preschedule = FALSE)
bad <- vapply(rows, inherits, logical(1), "try-error")
if (any(bad)) stop(paste(vapply(rows[bad], as.character, ""), collapse = "\n"))
tab <- do.call(rbind, rows)
# Who warns at the package's limit (the rows keep the ratios, so the table
# follows the limit of the installed package).
limit <- attr(curve_misfit(bexolt_fit), "limit")
tab$flagged <- ifelse(grepl("^refused", tab$flagged), tab$flagged, trimws(paste(
  ifelse(!is.na(tab$curve3) & tab$curve3 > limit, "curve 3", ""),
  ifelse(!is.na(tab$max_other) & tab$max_other > limit,
    ifelse(tab$group == "odd", "and another", "a curve"), "")
)))
utils::write.csv(tab, paste0(opt$out, ".csv"), row.names = FALSE)

fmt <- function(x, d = 3) ifelse(is.na(x), "", formatC(x, digits = d, format = "fg"))
md_table <- function(t) {
  c(
    "| set | N | T | curve 3 | largest other | warns | RMSE raw | RMSE centred | sigma |",
    "|---|---|---|---|---|---|---|---|---|",
    sprintf("| %s | %d | %d | %s | %s | %s | %s | %s | %s |", t$name, t$N, t$T, fmt(t$curve3),
      fmt(t$max_other), t$flagged, fmt(t$rmse_raw, 2), fmt(t$rmse_centred, 2), fmt(t$sigma, 2))
  )
}
clean <- tab[tab$group == "clean", ]
lines <- c(
  "# Curves that fit far worse than the others",
  "",
  "Made by `bench/quality/oddcurve.R`: the misfit ratio of curve_misfit() (a curve's",
  "median pair misfit over the median curve's) on clean sets and on sets with one odd",
  "curve, and the warp RMSE of the other curves. \"curve 3\" is the odd curve's ratio,",
  "\"largest other\" the largest ratio of the remaining curves; \"warns\" the curves",
  sprintf("above the limit (%s). All fits: bexolt() defaults, seed 1.", format(limit)),
  "",
  "## Clean sets",
  "",
  md_table(clean),
  "",
  sprintf("Largest ratio of a clean set: %s (%s).", fmt(max(clean$max_other)),
    clean$name[which.max(clean$max_other)]),
  "",
  "## Beyond the clean sets (not used for the limit)",
  "",
  md_table(tab[tab$group == "beyond", ]),
  "",
  "## One odd curve, in and left out",
  "",
  md_table(tab[tab$group %in% c("odd", "left out") | tab$name %in% c("bexolt_curves", "sim N10"), ]),
  ""
)
md <- paste0(opt$out, ".md")
writeLines(c(lines, kept_notes(md, "## Findings")), md)
