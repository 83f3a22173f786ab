# Default fits at several counts of the walk's proposals per sweep, side by
# side in one run, now that each sweep also makes the joint step on every
# curve's shift and amplitudes (from 30 curves, curve_steps()). The data sets
# are those of bench/converge-sets.R (`exp`: three peaks under
# (e^{at}-1)/(e^a-1) warps; `model`: simulate_curves() defaults), N curves x
# 100 points, one default fit bexolt(y, time, seed = s) per count at the
# default length of the size (unless niter/nburn are given). The count is
# the default of the model size, walk_steps(), replaced in the package's
# namespace (the chains run in forked processes, which inherit it); 0 turns
# the walk off and leaves the moves of whole components and the curve steps
# as they are by default.
# Per fit: seconds, converged, max R-hat, min bulk and tail ESS (slowest
# parameter), ESS per second of the slowest parameter (min bulk ESS over the
# fit's seconds), warp RMSE as in bench/converge50.R, the walk's acceptance,
# the load when the fit ended.
#
# Run from the repository root (the machine is shared: nice, 4 cores):
#   R_LIBS=<lib> nice -n 10 Rscript bench/walksteps.R sets=exp,model N=50 seeds=1 steps=36,12,4
#   R_LIBS=<lib> Rscript bench/walksteps.R report
# `save=<dir>` keeps each fit as <dir>/<set>-<N>-<seed>-<steps>.rds.
# The cost of a count alone, side by side at one load: short fits without the
# exploration into their own csv, e.g.
#   ... walksteps.R sets=model seeds=2 steps=36,12,4,0,36 niter=600 nburn=300 explore=FALSE \
#       csv=bench/results/walksteps-cost.csv
# (`report` adds their seconds per iteration when that file exists).
# `joint=0,1` runs each count without and with the joint step on every
# component's centre, ends and amplitude level (comp_joint(), replaced the
# same way), e.g.
#   ... walksteps.R sets=model,exp N=50 seeds=2 steps=36,12 joint=0,1 \
#       csv=bench/results/compjoint.csv md=bench/results/compjoint.md
# Rows are appended to bench/results/walksteps.csv; `report` writes the
# table of bench/results/walksteps.md (text after "## Findings" is kept).

suppressPackageStartupMessages(library(bexolt))
opt <- list(sets = "exp,model", N = "50", seeds = "1", niter = "", nburn = "", cores = "4",
  steps = "36,12,4", joint = "0", save = "", explore = "TRUE", csv = "bench/results/walksteps.csv",
  md = "bench/results/walksteps.md")
argv <- commandArgs(trailingOnly = TRUE)
report_only <- identical(argv, "report")
for (a in setdiff(argv, "report")) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) == 1L && grepl("=$", a)) kv <- c(kv, "")
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument ", a, call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}
options(mc.cores = as.integer(opt$cores))
T <- 100L

source(file.path("bench", "converge-sets.R"))  # make_set(), fit_checks()
source(file.path("bench", "notes.R"))  # kept_notes()

one_fit <- function(set, s, N, steps, joint = 0L) {
  utils::assignInNamespace("walk_steps", function(N, K) steps, "bexolt")
  utils::assignInNamespace("comp_joint", function(N, K) joint == 1L, "bexolt")
  d <- make_set(set, s, N, T)
  args <- list(d$y, d$time, seed = s, explore = as.logical(opt$explore))
  if (nzchar(opt$niter)) args$niter <- as.numeric(opt$niter)
  if (nzchar(opt$nburn)) args$nburn <- as.numeric(opt$nburn)
  secs <- system.time(suppressWarnings(fit <- do.call(bexolt, args)))[["elapsed"]]
  stopifnot(identical(fit$chains[[1L]]$options$mvsteps, steps),
    identical(fit$chains[[1L]]$options$compjoint, joint == 1L))
  if (nzchar(opt$save)) {
    saveRDS(fit, file.path(opt$save, sprintf("%s-%d-%d-%d-%d.rds", set, N, s, steps, joint)))
  }
  row <- fit_checks(fit, d, secs)
  acc <- convergence(fit)$acceptance
  walk <- if (steps > 0L && !is.null(acc)) mean(acc[, "walk"], na.rm = TRUE) else NA_real_
  cbind(data.frame(set = set, N = N, seed = s, steps = steps, joint = joint),
    row[setdiff(names(row), "load")], walk_accept = signif(walk, 3), load = row$load)
}

if (!report_only) {
  for (N in as.integer(strsplit(opt$N, ",")[[1]])) {
    for (set in strsplit(opt$sets, ",")[[1]]) {
      for (s in as.integer(strsplit(opt$seeds, ",")[[1]])) {
        for (k in as.integer(strsplit(opt$steps, ",")[[1]])) for (j in as.integer(strsplit(opt$joint, ",")[[1]])) {
          row <- one_fit(set, s, N, k, j)
          print(row)
          utils::write.table(row, opt$csv, sep = ",", row.names = FALSE,
            append = file.exists(opt$csv), col.names = !file.exists(opt$csv))
        }
      }
    }
  }
}

if (report_only) {
  res <- utils::read.csv(opt$csv, stringsAsFactors = FALSE)
  if (is.null(res$joint)) res$joint <- 0L  # rows from before the joint component steps
  kept <- kept_notes(opt$md, "## Findings")
  md <- c(
    "# Default fits at several counts of the walk's proposals per sweep",
    "",
    sprintf("Made by bench/walksteps.R on %s (%d cores visible, shared; nice, `options(mc.cores = %s)`).",
      Sys.info()[["nodename"]], parallel::detectCores(), opt$cores),
    "Data as bench/converge-sets.R makes it (T = 100). Fits: bexolt(y, time, seed = s), defaults",
    "(4 chains, exploration, curve steps, moves of whole components) with walk_steps() set to",
    "the count (0: no walk). ESS/s: the smallest bulk ESS over the fit's seconds. `walk acc.`:",
    "the walk's acceptance after burn-in, mean over chains. `load`: the 1-minute load average",
    "when the fit ended.",
    "",
    "| set | N | seed | walk steps | joint | niter/nburn | seconds | converged | max R-hat | R-hat > 1.01 | min bulk ESS (slowest) | min tail ESS | ESS/s slowest | warp RMSE | walk acc. | load |",
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    sprintf("| %s | %d | %d | %d | %s | %d/%d | %.0f | %s | %.3f | %d of %d | %d (%s) | %d | %.3g | %.4f | %s | %.0f |",
      res$set, res$N, res$seed, res$steps, ifelse(res$joint == 1L, "yes", "no"), res$niter, res$nburn, res$seconds,
      ifelse(res$ok, "yes", "no"), res$rhat_max, res$n_rhat_high, res$nparam, res$ess_bulk_min,
      res$slowest, res$ess_tail_min, res$ess_per_s, res$rmse,
      ifelse(is.na(res$walk_accept), "-", sprintf("%.2f", res$walk_accept)), res$load),
    ""
  )
  cost_csv <- sub("\\.csv$", "-cost.csv", opt$csv)
  if (file.exists(cost_csv)) {
    cost <- utils::read.csv(cost_csv, stringsAsFactors = FALSE)
    if (is.null(cost$joint)) cost$joint <- 0L
    md <- c(md,
      "Cost of each count alone: short fits without the exploration (4 chains, 4 at a time),",
      "one after the other; ms per iteration = seconds x 1000 / niter, the fixed costs of a",
      "fit (start, checks, summaries) included.",
      "",
      "| set | N | seed | walk steps | joint | niter/nburn | seconds | ms per iteration | load |",
      "| --- | --- | --- | --- | --- | --- | --- | --- | --- |",
      sprintf("| %s | %d | %d | %d | %s | %d/%d | %.1f | %.1f | %.0f |", cost$set, cost$N, cost$seed,
        cost$steps, ifelse(cost$joint == 1L, "yes", "no"), cost$niter, cost$nburn, cost$seconds, 1000 * cost$seconds / cost$niter,
        cost$load),
      "")
  }
  writeLines(c(md, kept), opt$md)
  cat(md, sep = "\n")
}
