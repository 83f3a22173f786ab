# Default fits under today's defaults (`old`) and under three changed ones
# (`new`): the shifts bounded at 0.35 of the time range (today 0.25), the
# moves of each side of a component also for one component (comp_moves(1) =
# 2, today 1) and the joint curve steps at every number of curves
# (curve_steps(N) TRUE, today from 30). Together they make the default fits
# of the six real sets of bench/quality/realsets.md pass at 4000/2000; this
# measures what they cost on simulated sets where today's defaults pass.
#
# Sets (T = 100 on [0, 1]):
#   sim    simulate_curves(ncurve = N, npoint = 100) after set.seed(s): the
#          model's own family, one component
#   sim2   the same with two components (centres 0.3 and 0.65, sides
#          0.15-0.45 and 0.5-0.8), fitted with ncomp = 2
#   exp, model  as bench/converge-sets.R makes them
# Every fit: bexolt(y, time, seed = s, cores = 3, threads = 1) with its
# default lengths, and ncomp = 2 for sim2. The variants are set as
# bench/quality/run.R sets a strategy's: options(bexolt.shiftbound) and
# assignInNamespace() on comp_moves() and curve_steps().
#
# `joint`: `new` with the joint step on each component's centre, ends and
# amplitude level (comp_joint() TRUE).
#
# One fit per process (so the replaced functions never leak):
#   Rscript bench/defaults.R fit set=sim N=10 seed=1 variant=new
#   Rscript bench/defaults.R report
# Rows are appended to bench/results/defaults.csv; `report` writes
# bench/results/defaults.md, keeping its notes from "## Findings" on.

suppressPackageStartupMessages(library(bexolt))
source(file.path("bench", "converge-sets.R"))  # make_set(), warp_rmse()
source(file.path("bench", "notes.R"))  # kept_notes()

opt <- list(set = "sim", N = "10", seed = "1", variant = "old",
  csv = "bench/results/defaults.csv", md = "bench/results/defaults.md")
argv <- commandArgs(trailingOnly = TRUE)
mode <- if (length(argv)) argv[1] else "fit"
for (a in argv[-1]) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument ", a, call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}

use_variant <- function(variant) {
  if (variant %in% c("new", "joint")) {
    options(bexolt.shiftbound = 0.35)
    utils::assignInNamespace("comp_moves", function(K) if (K >= 3L) 4L else if (K >= 2L) 3L else 2L,
      "bexolt")
    utils::assignInNamespace("curve_steps", function(N) TRUE, "bexolt")
    utils::assignInNamespace("comp_joint", function(N, K) variant == "joint", "bexolt")
  } else if (variant != "old") {
    stop("variant is old, new or joint", call. = FALSE)
  }
}

data_set <- function(set, s, N) {
  if (set %in% c("exp", "model")) {
    return(make_set(set, s, N, 100L))
  }
  set.seed(s)
  sim <- if (set == "sim") {
    simulate_curves(ncurve = N, npoint = 100)
  } else {
    simulate_curves(ncurve = N, npoint = 100, centre = c(0.3, 0.65), left = c(0.15, 0.5),
      right = c(0.45, 0.8), amp = NULL)
  }
  list(y = sim$y, time = sim$time[, 1], warped = sim$warped)
}

one_fit <- function(set, s, N, variant) {
  use_variant(variant)
  d <- data_set(set, s, N)
  K <- if (set == "sim2") 2L else 1L
  secs <- system.time(suppressWarnings(
    fit <- bexolt(d$y, d$time, ncomp = K, seed = s, cores = 3, threads = 1, progress = FALSE)
  ))[["elapsed"]]
  o <- fit$chains[[1L]]$options
  stopifnot(identical(o$curvestep, variant != "old" || N >= 30L),
    identical(fit$model$shiftbound, if (variant != "old") 0.35 else 0.25),
    identical(isTRUE(o$compjoint), variant == "joint"))
  cv <- convergence(fit)
  rhat <- cv$rhat[!is.na(cv$rhat)]
  bulk <- cv$ess_bulk[!is.na(cv$ess_bulk)]
  tail <- cv$ess_tail[!is.na(cv$ess_tail)]
  both <- pmin(bulk, tail[names(bulk)])
  slow <- names(both)[which.min(both)]
  warp <- warp_functions(fit, grid = d$time, ndraws = 200)$mean
  data.frame(
    set = set, K = K, N = N, seed = s, variant = variant, niter = fit$settings$niter,
    nburn = fit$settings$nburn, compmoves = o$compmoves, curvestep = o$curvestep,
    shiftbound = fit$model$shiftbound, seconds = round(secs, 1), ok = isTRUE(cv$ok),
    rhat_max = round(max(rhat), 4), worst_rhat = names(rhat)[which.max(rhat)],
    ess_bulk_min = round(min(bulk)), ess_tail_min = round(min(tail)),
    slowest = slow, ess_per_s = signif(min(both) / secs, 3),
    rmse = signif(warp_rmse(warp, d), 3),
    load = round(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]), 1)
  )
}

if (mode == "fit") {
  row <- one_fit(opt$set, as.integer(opt$seed), as.integer(opt$N), opt$variant)
  print(row)
  utils::write.table(row, opt$csv, sep = ",", row.names = FALSE,
    append = file.exists(opt$csv), col.names = !file.exists(opt$csv))
} else if (mode == "report") {
  res <- utils::read.csv(opt$csv, stringsAsFactors = FALSE)
  res <- res[order(res$K, res$set, res$N, res$seed, res$variant), ]
  kept <- kept_notes(opt$md, "## Findings")
  md <- c(
    "# Default fits: today's defaults against the three changes",
    "",
    sprintf("Made by bench/defaults.R on %s (%d cores visible, shared, nice -n 10; two fits at a",
      Sys.info()[["nodename"]], parallel::detectCores()),
    "time, each 4 chains on 3 cores). `old`: shift bound 0.25, comp_moves(1) = 1, curve steps",
    "from 30 curves. `new`: shift bound 0.35, comp_moves(1) = 2, curve steps at every N.",
    "Default lengths (4000/2000 for one component below 30 curves, 8000/4000 from 30, 16000/4000",
    "for two). min ESS: of min(bulk, tail) over parameters; ESS/s: that over the fit's seconds.",
    "`load`: the 1-minute load average when the fit ended.",
    "",
    "| set | K | N | seed | variant | niter/nburn | s | ok | max R-hat | min bulk ESS | min tail ESS | slowest | ESS/s slowest | warp RMSE | load |",
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    sprintf("| %s | %d | %d | %d | %s | %d/%d | %.0f | %s | %.3f (%s) | %d | %d | %s | %.3g | %.4f | %.0f |",
      res$set, res$K, res$N, res$seed, res$variant, res$niter, res$nburn, res$seconds,
      ifelse(res$ok, "yes", "**no**"), res$rhat_max, res$worst_rhat, res$ess_bulk_min,
      res$ess_tail_min, res$slowest, res$ess_per_s, res$rmse, res$load),
    ""
  )
  writeLines(c(md, kept), opt$md)
  cat(md, sep = "\n")
}
