# Mode-reaching benchmark (the older part of bench/quality): does a fit find
# the true mode? The side-by-side comparison with peer methods is run.R.
#
# Data sets are simulated from the model with known parameters: N curves of
# T points on [0, 10] made from the two-peak template of simulate_curves()
# (peaks at 3 and 6.5), shifts uniform within +-0.6, amplitudes uniform
# within +-0.5 (both centred to sum to zero), noise sd 0.1, and
#   K = 1: one component, centre 5, ends 2.5 and 7.5;
#   K = 2: one component over each peak, centre 3 with ends 1.5 and 4.5, and
#          centre 6.5 with ends 5 and 8 (disjoint, so their order is moot).
# Every data set is fitted by three strategies, each fit on one core:
#   default     bexolt(): 8 exploration chains of niter/4 iterations, then 4
#               production chains of niter;
#   plain_total plain chains (explore = FALSE) whose iterations add up to
#               those of the default: 4 chains of 1.5 niter;
#   plain_prod  plain chains of the default's production length, the
#               reference of the time target.
# Burn-in is half of every run. Measures per fit:
#   reached  the best log posterior found is at least that of the true
#            parameters minus 2. Both are taken with the histogram priors of
#            older components set flat (factor 1), so that fits whose growth
#            built different histograms are judged on one scale. The true
#            noise parameter is sqrt(2) * 0.1, the sd of the difference of two
#            curves that the model compares. For K = 2 the truth takes the
#            better of the two component orders. The best found is the
#            highest stored draw, and for the default also the best state of
#            the winning exploration chain, which the fit records;
#   rmse     RMSE of the posterior mean warping functions against the true
#            ones at the observation times, over all curves;
#   cover    share of the true shifts and amplitudes inside their 90%
#            intervals (components matched to the truth by their centres);
#   seconds  elapsed time of the fit.
#
# Run from the repository root:  make bench-reach
# or  Rscript bench/quality/reach.R [seeds=5] [cores=15] [niter=3000] [explore=8]
#       [configs=all] [strategies=default,...] [resume=0] [report=0] [out=bench/quality]
# report=1 only rewrites reach-results.md from reach-results.csv.
# e.g. Rscript bench/quality/reach.R seeds=3 configs=10x50x1,30x100x2
# Writes bench/quality/reach-results.csv (one row per fit) and reach-results.md.

suppressPackageStartupMessages(library(bexolt))
ns <- asNamespace("bexolt")

opt <- list(seeds = 5L, cores = 15L, niter = 3000L, explore = 8L, resume = 0L, configs = "all",
  out = "bench/quality")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- if (kv[1] %in% c("configs", "out", "strategies")) kv[2] else as.integer(kv[2])
}

configs <- expand.grid(N = c(10L, 30L), T = c(50L, 100L), K = 1:2)
if (opt$configs != "all") {
  want <- strsplit(strsplit(opt$configs, ",")[[1]], "x")
  keep <- vapply(seq_len(nrow(configs)), function(i) {
    any(vapply(want, function(w) all(as.integer(w) == unlist(configs[i, ])), logical(1)))
  }, logical(1))
  configs <- configs[keep, , drop = FALSE]
}

simulate_set <- function(N, T, K, seed) {
  set.seed(1000 * K + 100 * (N %/% 10) + T %/% 10 + 100000 * seed)
  centre <- if (K == 1L) 5 else c(3, 6.5)
  left <- if (K == 1L) 2.5 else c(1.5, 5)
  right <- if (K == 1L) 7.5 else c(4.5, 8)
  amp <- t(vapply(seq_len(K), function(k) {
    a <- stats::runif(N, -0.5, 0.5)
    a <- a - mean(a)
    a * min(1, 0.5 / max(abs(a)))
  }, numeric(N)))
  shift <- stats::runif(N, -0.6, 0.6)
  shift <- shift - mean(shift)
  simulate_curves(
    ncurve = N, npoint = T, time = seq(0, 10, length.out = T), shift = shift,
    centre = centre, left = left, right = right, amp = amp, sigma = 0.1
  )
}

# Prior tables whose histograms give every value a factor of 1.
flat_priortab <- function(K, N, ranges) {
  tlow <- ranges$tmin - 0.1 * ranges$trange
  thigh <- ranges$tmax + 0.1 * ranges$trange
  table <- function(ncol, lower, upper) {
    list(edges = matrix(seq(lower, upper, length.out = 15), 15, ncol),
      heights = matrix(1, 14, ncol))
  }
  ns$priortab_vector(list(
    centre = table(K, tlow, thigh), left = table(K, tlow, thigh),
    right = table(K, tlow, thigh), amp = table(K * (N - 1), -1, 1)
  ))
}

flat_logpost <- function(sim, K, theta, shift, vweight = NULL, vbump = NULL) {
  N <- ncol(sim$y)
  theta <- matrix(theta, ncol = (N + 2) * K + 1)
  ns$logpost_rc(
    sim$time, sim$y, N, nrow(sim$y), K, 0L, 0.5,
    flat_priortab(K, N, ns$data_ranges(sim$time, sim$y)),
    theta, matrix(shift, nrow = nrow(theta)), matrix(0, nrow(theta), 0),
    matrix(0, nrow(theta), 0)
  )
}

truth_theta <- function(sim, order) {
  tr <- sim$truth
  N <- ncol(sim$y)
  c(tr$centre[order], tr$left[order], tr$right[order],
    as.vector(t(tr$amp[order, -N, drop = FALSE])), sqrt(2) * tr$sigma)
}

truth_logpost <- function(sim, K) {
  orders <- if (K == 1L) list(1L) else list(1:2, 2:1)
  max(vapply(orders, function(o) {
    flat_logpost(sim, K, truth_theta(sim, o), sim$truth$shift[-ncol(sim$y)])
  }, numeric(1)))
}

best_found <- function(fit, sim) {
  K <- fit$ncomp
  rows <- lapply(fit$chains, function(ch) flat_logpost(sim, K, ch$theta, ch$shift))
  best <- max(unlist(rows))
  ex <- fit$explore
  if (length(ex) > 0L) {
    last <- ex[[length(ex)]]$best
    best <- max(best, flat_logpost(sim, K, last$theta, last$shift))
  }
  best
}

measure <- function(fit, sim, K) {
  N <- ncol(sim$y)
  w <- warp_functions(fit, grid = sim$time[, 1], ndraws = 200)
  rmse <- sqrt(mean((w$mean - sim$warped)^2))
  tb <- summary(fit, level = 0.9)$table
  fc <- tb[sprintf("c[%d]", seq_len(K)), "mean"]
  order <- if (K == 1L) 1L else if (sum(abs(fc - sim$truth$centre)) <=
    sum(abs(fc - rev(sim$truth$centre)))) 1:2 else 2:1
  truth <- c(sim$truth$shift, as.vector(t(sim$truth$amp[order, , drop = FALSE])))
  nm <- c(sprintf("shift[%d]", seq_len(N)),
    sprintf("a[%d,%d]", rep(seq_len(K), each = N), rep(seq_len(N), K)))
  inside <- truth >= tb[nm, "lower"] & truth <= tb[nm, "upper"]
  cv <- convergence(fit)
  list(rmse = rmse, cover = mean(inside), spread = cv$mode_spread,
    rhat = max(cv$rhat, na.rm = TRUE))
}

# Chains that start at the true parameters: `chains` plain chains of `niter`
# continued (continueRC) from the true state with the library's starting
# scales, one model size (all K components at once, the older ones with
# flat histograms). Their best log posterior is the ceiling of what chains
# of this length record once they sit at the true mode.
truth_start_fit <- function(sim, K, niter, nburn, chains, seed) {
  fit <- suppressWarnings(bexolt(sim, ncomp = 1, niter = 2, nburn = 0, chains = chains,
    explore = FALSE, cores = 1, seed = seed))
  N <- ncol(sim$y)
  model <- fit$model
  theta <- truth_theta(sim, seq_len(K))
  r <- model$ranges
  parts <- ns$split_theta(theta, N, K)
  parts$centre[] <- parts$left[] <- parts$right[] <- 0.125 * r$trange
  parts$amp[] <- 0.1
  parts$sigma <- r$yrange / 10
  scales <- ns$start_scales(ns$join_theta(parts), model)
  priortab <- flat_priortab(K, N, r)
  data <- model[c("time", "y", "N", "T", "B", "bumpstart", "priorsd")]
  jobs <- lapply(seq_len(chains), function(c) {
    list(data = data, K = K, niter = niter, nburn = nburn, nsweep = 1L,
      priortab = priortab, rng = fit$rng[[c]], kind = "state",
      state = list(theta = theta, shift = sim$truth$shift[-N], vweight = double(0),
        vbump = double(0)), scales = scales)
  })
  res <- ns$run_jobs(jobs, 1L)
  fit$ncomp <- K
  fit$priors <- NULL
  fit$chains <- lapply(res, function(ch) ch[setdiff(names(ch), "rng")])
  fit
}

fit_one <- function(task) {
  sim <- simulate_set(task$N, task$T, task$K, task$seed)
  n <- opt$niter
  if (task$strategy == "truth_start") {
    started <- proc.time()[["elapsed"]]
    fit <- truth_start_fit(sim, task$K, n, n / 2, 4L, task$seed)
    seconds <- proc.time()[["elapsed"]] - started
    return(summarise_fit(fit, sim, task, seconds))
  }
  args <- switch(task$strategy,
    default = list(niter = n, nburn = n / 2, explore = list(chains = opt$explore)),
    plain_total = list(niter = n + opt$explore * n / 16, nburn = (n + opt$explore * n / 16) / 2,
      explore = FALSE),
    plain_prod = list(niter = n, nburn = n / 2, explore = FALSE)
  )
  started <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(do.call(bexolt, c(list(sim, ncomp = task$K, chains = 4,
    cores = 1, seed = task$seed), args)))
  seconds <- proc.time()[["elapsed"]] - started
  summarise_fit(fit, sim, task, seconds)
}

# Of the first exploration (K = 1, the exploration chains' bests on one
# scale): how many chains ended more than mode_gap below the winner, and
# whether the chain from the data-derived start, which is what a plain
# chain runs, was one of them.
explore_wrong <- function(fit) {
  if (length(fit$explore) == 0L) {
    return(list(chains = NA, data = NA))
  }
  lp <- fit$explore[[1]]$logpost
  wrong <- lp < max(lp) - ns$mode_gap
  list(chains = sum(wrong), data = wrong[1])
}

summarise_fit <- function(fit, sim, task, seconds) {
  m <- measure(fit, sim, task$K)
  wrong <- explore_wrong(fit)
  truth <- truth_logpost(sim, task$K)
  best <- best_found(fit, sim)
  data.frame(task[c("N", "T", "K", "seed", "strategy")], truth = truth, best = best,
    reached = best >= truth - 2, reached10 = best >= truth - 10, rmse = m$rmse, cover = m$cover, seconds = seconds,
    spread = m$spread, rhat = m$rhat,
    winner = if (length(fit$explore)) fit$explore[[length(fit$explore)]]$winner else NA,
    explore_wrong = wrong$chains, data_start_wrong = wrong$data)
}

strategies <- c("default", "plain_total", "plain_prod", "truth_start")
if (!is.null(opt$strategies)) strategies <- strsplit(opt$strategies, ",")[[1]]
if (isTRUE(opt$report == 1L)) {
  # Only rewrite reach-results.md from an existing reach-results.csv.
  res <- utils::read.csv(file.path(opt$out, "reach-results.csv"))
  strategies <- intersect(strategies, unique(res$strategy))
  total <- res$run_seconds[1]
} else {
tasks <- list()
for (i in seq_len(nrow(configs))) {
  for (seed in seq_len(opt$seeds)) {
    for (strategy in strategies) {
      tasks[[length(tasks) + 1L]] <- c(as.list(configs[i, ]), seed = seed,
        strategy = strategy)
    }
  }
}
# Longest first, so the forked workers finish together.
cost <- vapply(tasks, function(t) t$N^1.6 * t$T * t$K, numeric(1))
tasks <- tasks[order(cost, decreasing = TRUE)]
started <- proc.time()[["elapsed"]]
# Each fit's row is kept in `out`/fits/ as it finishes, so that after a
# failure resume=1 reuses the fits already made; a complete run removes them.
fits_dir <- file.path(opt$out, "fits")
dir.create(fits_dir, showWarnings = FALSE, recursive = TRUE)
res <- parallel::mclapply(tasks, function(task) {
  file <- file.path(fits_dir, sprintf("%s-N%d-T%d-K%d-s%d-n%d-e%d.rds", task$strategy,
    task$N, task$T, task$K, task$seed, opt$niter, opt$explore))
  if (isTRUE(opt$resume == 1L) && file.exists(file)) {
    return(readRDS(file))
  }
  tryCatch({
    row <- fit_one(task)
    saveRDS(row, file)
    row
  }, error = function(e) {
    stop(sprintf("%s (N = %d, T = %d, K = %d, seed %d, %s)", conditionMessage(e),
      task$N, task$T, task$K, task$seed, task$strategy), call. = FALSE)
  })
}, mc.cores = opt$cores, mc.preschedule = FALSE)
bad <- vapply(res, inherits, logical(1), "try-error")
if (any(bad)) stop("fits failed:\n", paste(unlist(res[bad]), collapse = ""))
res <- do.call(rbind, res)
res <- res[order(res$K, res$N, res$T, res$seed, res$strategy), ]
total <- proc.time()[["elapsed"]] - started
res$run_seconds <- total
utils::write.csv(res, file.path(opt$out, "reach-results.csv"), row.names = FALSE)
unlink(fits_dir, recursive = TRUE)
}

fmt <- function(x, d = 2) formatC(x, format = "f", digits = d)
by_config <- split(res, list(res$strategy, res$K, res$T, res$N), drop = TRUE)
rows <- lapply(by_config, function(d) {
  data.frame(N = d$N[1], T = d$T[1], K = d$K[1], strategy = d$strategy[1],
    sets = nrow(d), reached = mean(d$reached), reached10 = mean(d$reached10), rmse = mean(d$rmse),
    cover = mean(d$cover), seconds = mean(d$seconds))
})
tab <- do.call(rbind, rows)
tab <- tab[order(tab$K, tab$N, tab$T, match(tab$strategy, strategies)), ]
overall <- do.call(rbind, lapply(split(res, res$strategy), function(d) {
  data.frame(strategy = d$strategy[1], sets = nrow(d), reached = mean(d$reached),
    reached10 = mean(d$reached10),
    rmse = mean(d$rmse), cover = mean(d$cover), seconds = mean(d$seconds))
}))
overall <- overall[match(strategies, overall$strategy), ]
# Per data set: the default's time over that of plain chains of its
# production length, both measured in this run.
paired <- function(a, b, column) {
  x <- res[res$strategy == a, ]
  y <- res[res$strategy == b, ]
  if (nrow(x) == 0L || nrow(y) == 0L) {
    return(NA_real_)
  }
  key <- function(d) paste(d$N, d$T, d$K, d$seed)
  x[[column]][order(key(x))] / y[[column]][order(key(y))]
}
ratio <- paired("default", "plain_prod", "seconds")
share <- function(x) sprintf("%.1f%%", 100 * mean(x, na.rm = TRUE))
d <- res[res$strategy == "default", ]
ts <- res[res$strategy == "truth_start", ]
spreads <- res$spread[res$strategy == "truth_start"]

md <- c(
  "# Registration quality: default strategy against plain chains",
  "",
  sprintf(paste(
    "Made by `make bench-reach` (bench/quality/reach.R) on %s, R %s, %d forked workers, every fit",
    "on one core; %d data sets (N in {10, 30}, T in {50, 100}, K in {1, 2}, %d seeds each),",
    "production `niter` = %d with half burn-in, 4 chains. Whole run %.0f s."),
    format(Sys.Date()), getRversion(), opt$cores, nrow(res) / length(strategies), opt$seeds,
    opt$niter, total),
  "",
  "Strategies, all with 4 production chains and half burn-in:",
  "",
  sprintf("- `default`: bexolt() as it stands, %d exploration chains of niter/4, then production chains of niter;",
    opt$explore),
  "- `plain_total`: plain chains (`explore = FALSE`) with the default's total number of iterations;",
  "- `plain_prod`: plain chains of the default's production length (the reference of the time target);",
  "- `truth_start`: chains of the production length started at the true parameters (not a strategy",
  "  a user has: it shows what chains record once they sit at the true mode).",
  "",
  "Columns: `reached`, share of data sets whose best log posterior (highest stored draw; for the",
  "default also the recorded best exploration state) is at least that of the true parameters minus 2,",
  "both with the older components' histogram factors set to 1; `reached10`, the same within 10;",
  "`rmse`, RMSE of the posterior mean warping functions against the true ones; `cover`, share of the",
  "true shifts and amplitudes inside their 90% intervals; `seconds`, mean elapsed time of a fit.",
  "",
  "## Overall",
  "",
  "| strategy | sets | reached | reached10 | rmse | cover | seconds |",
  "|---|---|---|---|---|---|---|",
  sprintf("| %s | %d | %s | %s | %s | %s | %s |", overall$strategy, overall$sets,
    fmt(overall$reached), fmt(overall$reached10), fmt(overall$rmse, 3), fmt(overall$cover),
    fmt(overall$seconds, 1)),
  "",
  sprintf(paste("Time of the default over plain chains of its production length, per data set:",
    "median %s, max %s (target: at most 3)."), fmt(stats::median(ratio)), fmt(max(ratio))),
  "",
  "## Findings",
  "",
  sprintf(paste(
    "- Target of `reached` >= 95%%: not met. The default reaches it on %s of the data sets, plain",
    "chains of the same total length on %s. Chains started at the true parameters reach it on only",
    "%s: the posterior is wide, chains move away from the true state at once, and their best",
    "stored draws mostly stay more than 2 below it. So `reached` measures how close the best",
    "draw comes to the peak more than which mode the chains found; `reached10` is the looser view."),
    share(d$reached), share(res$reached[res$strategy == "plain_total"]), share(ts$reached)),
  sprintf(paste(
    "- For N = 30 every strategy, chains started at the truth included, ends %s below the truth's",
    "log posterior (median): with the likelihood averaged over all pairs of curves, the posterior",
    "mass for 30 curves lies at a larger noise level, away from the true registration, and chains",
    "leave the true mode."),
    fmt(stats::median(res$truth[res$N == 30] - res$best[res$N == 30]), 0)),
  sprintf(paste(
    "- Wrong modes are common: of the default's exploration chains started from the prior, %s",
    "ended more than 15 below the winner (K = 1 exploration); the chain from the data-derived",
    "start did so on %s of the data sets. The ranking keeps them out of production."),
    share(d$explore_wrong / (opt$explore - 1)), share(d$data_start_wrong)),
  sprintf(paste(
    "- Chains started together at the true parameters end with best log posteriors up to %s",
    "apart (90%% within %s): the spread the mode warning has to tolerate."),
    fmt(max(spreads), 1), fmt(stats::quantile(spreads, 0.9), 1)),
  sprintf(paste(
    "- Growing to K = 2 (N = 10) lands far from the two true components: grown fits come within",
    "10 of the truth on %s of these data sets, chains started at the truth on %s. The K = 1 run",
    "spreads its one component over both peaks, and the histogram prior built from it keeps",
    "component 1 there; exploring the newest component cannot undo that."),
    share(res$reached10[res$K == 2 & res$N == 10 & res$strategy == "default"]),
    share(res$reached10[res$K == 2 & res$N == 10 & res$strategy == "truth_start"])),
  sprintf("- R-hat exceeds 1.05 in %s of all fits at this length, so bexolt() warns on them.",
    share(res$rhat > 1.05)),
  "",
  "## By data set size",
  "",
  "| N | T | K | strategy | sets | reached | reached10 | rmse | cover | seconds |",
  "|---|---|---|---|---|---|---|---|---|---|",
  sprintf("| %d | %d | %d | %s | %d | %s | %s | %s | %s | %s |", tab$N, tab$T, tab$K, tab$strategy,
    tab$sets, fmt(tab$reached), fmt(tab$reached10), fmt(tab$rmse, 3), fmt(tab$cover),
    fmt(tab$seconds, 1))
)
writeLines(md, file.path(opt$out, "reach-results.md"))
cat(md, sep = "\n")
