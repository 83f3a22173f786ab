# Mixing benchmark: the same data sets fitted side by side, in one run, by
# the sampler's strategies (see `strategies` below), with the slowest and
# the median effective sample size per second, the largest R-hat, and, where
# the truth is known, the coverage of the true shifts and amplitudes by 90%
# intervals and the warp RMSE; for the Berkeley girls the sd of the age of
# peak velocity.
#
#   Rscript bench/mixing/run.R [sets=a,b,...] [strategies=a,b] [cores=4] [out=FILE]
#
# Writes bench/mixing/results.csv (appending) and prints a markdown table;
# bench/mixing/report.R then writes the table of today's defaults
# (strategy `after`) into results.md.
suppressPackageStartupMessages(library(bexolt))
here <- "bench/mixing"
source("bench/quality/data.R")
source("bench/quality/measures.R")

args <- commandArgs(trailingOnly = TRUE)
opt <- list(sets = "curves1,curves2,sim10k1,sim30k1,sim10k2,sim30k2,girls1,girls2",
  strategies = "before,after", cores = "4", out = file.path(here, "results.csv"), seed = "1")
for (a in args) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
cores <- as.integer(opt$cores)

# "before": the sampler as it was (single-site moves only, its default
# lengths of 2000 iterations, 1000 of burn-in); "after": the default of
# today (4000 and 2000).
strategies <- list(
  before = list(walk = FALSE, niter = 2000, nburn = 1000),
  after = list(),
  # the defaults of the fourth round: 12 walk proposals a sweep, and with two
  # or more components every run 8000 iterations (see run_one())
  previous = list(walk = 12L),
  # the default, but the older components by the library's joint move
  joint = list(.freeolder = FALSE),
  # the default without the moves of whole components
  parts = list(.compmoves = FALSE),
  # the moves of whole components without the resizing of each side (the
  # default of the fifth round), and with it (today's default)
  three = list(.compmoves = 1L),
  sides = list(.compmoves = 2L),
  # the sides, and each component relocated uniformly as well
  reloc = list(.compmoves = 3L),
  # all of these, and the centre slid with each end (three or more components)
  slide = list(.compmoves = 4L),
  # the default with 24 walk proposals a sweep, and with twice the length
  walk24 = list(walk = 24L),
  walk36 = list(walk = 36L),
  walk48 = list(walk = 48L),
  walk55 = list(walk = 55L),
  long = list(niter = 8000),
  longer = list(niter = 16000),
  # the walk alone after the warm-up, with d proposals a sweep (N = 30, K = 1)
  alone62 = list(walk = 62L, .mvonly = TRUE),
  # the same with 36 proposals (d = 34 at N = 10, K = 2)
  alone36 = list(walk = 36L, .mvonly = TRUE),
  # the default length with a quarter of it burnt in (two components)
  burn4 = list(nburn = 2000),
  # the default with an offset per pair of curves integrated out
  offset = list(amplitude = "offset"),
  # the default lengths, but two or more components run `.stage2`
  # (iterations, burn-in) instead of 8000 with 4000 of burn-in
  k2b2 = list(.stage2 = c(8000, 2000)),
  k2n12 = list(.stage2 = c(12000, 3000)),
  k2n16 = list(.stage2 = c(16000, 4000)),
  k2n24 = list(.stage2 = c(24000, 4000)),
  w24k2n12 = list(walk = 24L, .stage2 = c(12000, 3000)),
  w36 = list(walk = 36L),
  # the number of components chosen by the fit (the table's K is the chosen one)
  auto = list(ncomp = "auto")
)

# Runs bexolt() with the strategy's arguments; `.freeolder`, `.compmoves` and
# `.mvonly` replace the defaults of run_settings() for the call.
fit_with <- function(a) {
  if (!is.null(a$.stage2)) {
    len <- a$.stage2
    a$.stage2 <- NULL
    ss <- function(K, a, explore, staged) {
      if (!staged || K < 2L) return(stage_settings_default(K, a, explore, staged))
      list(run = utils::modifyList(a$run, list(niter = len[1], nburn = len[2])),
        explore = bexolt:::explore_settings(explore, 8000))
    }
    environment(ss) <- environment()
    utils::assignInNamespace("stage_settings", ss, "bexolt")
    on.exit(utils::assignInNamespace("stage_settings", stage_settings_default, "bexolt"), add = TRUE)
  }
  hidden <- c(".freeolder", ".compmoves", ".mvonly")
  set <- a[intersect(names(a), hidden)]
  a[hidden] <- NULL
  if (length(set) == 0L) return(do.call(bexolt, a))
  rs <- bexolt:::run_settings
  for (h in names(set)) formals(rs)[[sub(".", "", h, fixed = TRUE)]] <- set[[h]]
  utils::assignInNamespace("run_settings", rs, "bexolt")
  on.exit(utils::assignInNamespace("run_settings", run_settings_default, "bexolt"), add = TRUE)
  do.call(bexolt, a)
}

run_settings_default <- bexolt:::run_settings
stage_settings_default <- bexolt:::stage_settings

sets <- list(
  curves1 = function() list(id = "bexolt_curves", kind = "sim0", y = bexolt_curves$y,
    time = bexolt_curves$time[, 1], K = 1L, truth = bexolt_curves$truth,
    warped = bexolt_curves$warped),
  curves2 = function() utils::modifyList(sets$curves1(), list(K = 2L)),
  sim10k1 = function() simulate_cell(10L, 50L, 1L, 1L),
  sim30k1 = function() simulate_cell(30L, 50L, 1L, 1L),
  sim10k2 = function() simulate_cell(10L, 50L, 2L, 1L),
  sim30k2 = function() simulate_cell(30L, 50L, 2L, 1L),
  sim10k2s2 = function() simulate_cell(10L, 50L, 2L, 2L),
  sim30k2s2 = function() simulate_cell(30L, 50L, 2L, 2L),
  sim10k2s3 = function() simulate_cell(10L, 50L, 2L, 3L),
  sim30k2s3 = function() simulate_cell(30L, 50L, 2L, 3L),
  sim10k3 = function() {
    set.seed(3)
    sim <- simulate_curves(10, 60, centre = c(0.2, 0.5, 0.8), left = c(0.08, 0.38, 0.68),
      right = c(0.32, 0.62, 0.92))
    list(id = "N10-T60-K3", kind = "sim", N = 10L, T = 60L, K = 3L, time = sim$time[, 1],
      y = sim$y, warped = sim$warped, truth = sim$truth)
  },
  girls1 = function() utils::modifyList(growth_set("girls"), list(K = 1L)),
  girls2 = function() {
    g <- growth_set("girls")
    g$K <- 2L
    g
  }
)

ess_table <- function(fit) {
  d <- posterior::as_draws_array(fit)
  vars <- setdiff(posterior::variables(d), "logpost")
  s <- posterior::summarise_draws(posterior::subset_draws(d, variable = vars),
    "rhat", "ess_bulk", "ess_tail")
  s
}

# Share of the true shifts and amplitudes (the derived ones included) inside
# their 90% intervals, the fitted components matched to the true ones by
# the permutation of their centres nearest to the truth; NA when the fit
# has another number of components than the truth.
cover_any <- function(fit, set) {
  K <- fit$ncomp
  N <- ncol(set$y)
  if (length(set$truth$centre) != K) return(NA_real_)
  tb <- summary(fit, probs = c(0.05, 0.95))$table
  fc <- tb[sprintf("c[%d]", seq_len(K)), "mean"]
  perms <- if (K == 1L) list(1L) else {
    p <- as.matrix(expand.grid(rep(list(seq_len(K)), K)))
    p <- p[apply(p, 1, function(r) length(unique(r)) == K), , drop = FALSE]
    lapply(seq_len(nrow(p)), function(i) p[i, ])
  }
  cost <- vapply(perms, function(o) sum(abs(fc - set$truth$centre[o])), numeric(1))
  o <- perms[[which.min(cost)]]
  amp <- matrix(set$truth$amp, nrow = K)
  truth <- c(set$truth$shift, as.vector(t(amp[o, , drop = FALSE])))
  nm <- c(sprintf("shift[%d]", seq_len(N)),
    sprintf("a[%d,%d]", rep(seq_len(K), each = N), rep(seq_len(N), K)))
  mean(truth >= tb[nm, "q5"] & truth <= tb[nm, "q95"])
}

run_one <- function(name, sname) {
  set <- sets[[name]]()
  K <- set$K
  a <- utils::modifyList(list(set$y, time = set$time, ncomp = K, seed = as.integer(opt$seed),
    cores = cores), strategies[[sname]])
  if (sname == "previous" && K >= 2L) a$niter <- 8000
  warns <- character(0)
  t0 <- proc.time()[["elapsed"]]
  fit <- withCallingHandlers(fit_with(a), warning = function(w) {
    warns <<- c(warns, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  secs <- proc.time()[["elapsed"]] - t0
  s <- ess_table(fit)
  s <- as.data.frame(lapply(s, function(x) if (is.numeric(x)) as.numeric(x) else x))
  ess <- pmin(s$ess_bulk, s$ess_tail)
  K <- fit$ncomp
  row <- data.frame(set = name, strategy = sname, seed = as.integer(opt$seed), K = K,
    N = ncol(set$y), seconds = secs,
    min_ess = min(ess), min_ess_per_s = min(ess) / secs,
    median_ess_per_s = stats::median(s$ess_bulk) / secs, max_rhat = max(s$rhat),
    slowest = s$variable[which.min(ess)],
    cover = NA_real_, rmse = NA_real_, peak_sd = NA_real_, warned = length(warns) > 0)
  warp <- unname(warp_functions(fit, grid = set$time, ndraws = 200)$mean)
  if (set$kind %in% c("sim", "sim0")) {
    set$kind <- "sim"
    row$cover <- cover_any(fit, set)
    row$rmse <- warp_rmse(warp, set)
  } else {
    row$peak_sd <- stats::sd(as.vector(warp_times(fit, matrix(set$peak, 1L), estimate = "mean")))
  }
  row
}

rows <- list()
for (name in strsplit(opt$sets, ",")[[1]]) {
  for (sname in strsplit(opt$strategies, ",")[[1]]) {
    r <- run_one(name, sname)
    print(r, digits = 3)
    rows[[length(rows) + 1L]] <- r
    utils::write.table(r, opt$out, sep = ",", row.names = FALSE,
      col.names = !file.exists(opt$out), append = file.exists(opt$out))
  }
}
res <- do.call(rbind, rows)
fmt <- function(x) if (is.numeric(x)) formatC(x, digits = 3, format = "g") else as.character(x)
cat("\n|", paste(names(res), collapse = " | "), "|\n|", paste(rep("---", ncol(res)),
  collapse = " | "), "|\n", sep = "")
for (i in seq_len(nrow(res))) cat("|", paste(vapply(res[i, ], fmt, ""), collapse = " | "), "|\n")
