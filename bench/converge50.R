# Does a default fit of 50 curves converge? Two kinds of data, 50 curves x
# 100 points on [0, 1], one default fit bexolt(y, time, seed = s) each
# (ncomp = 1, 4 chains, default lengths and exploration):
#   model  simulate_curves(ncurve = 50, npoint = 100) with its defaults: warps
#          of the model's own family (shift and one component over the
#          middle), two-peak template, noise sd 0.05; data seed 50 + s.
#   exp    a three-peak template (heights 1, 0.9, 0.8 at 0.2, 0.5, 0.8,
#          width 0.05) under warps w_j(t) = (exp(a_j t) - 1) / (exp(a_j) - 1),
#          a_j ~ N(0, 0.7^2), so that y_j(t) = f(w_j(t)) + noise of sd 0.02;
#          data seed 500 + s. These warps lie outside the model's family.
# Per fit: seconds, convergence(fit)$ok, the largest R-hat and the number of
# parameters above 1.01, the smallest bulk and tail ESS (against the
# threshold convergence() uses), the chain groups, the spread of the chains'
# best log posteriors, the warnings (up to their first semicolon), and the warp RMSE
# against the truth as bench/quality/measures.R compares warps (both centred
# across curves, the middle 80% of the time range; the fit's warp is the
# mean of warp_functions() over 200 draws).
#
# Run from the repository root (the machine is shared: nice, 4 cores):
#   R_LIBS=<lib> nice Rscript bench/converge50.R set=model seeds=1,2 [niter=N nburn=N explore=N]
#   R_LIBS=<lib> Rscript bench/converge50.R report
# (explore=N: exploration chains of N iterations, the default's 1000 when
# niter is given too.) A run appends its rows to bench/results/converge50.csv and keeps each fit
# in fits=<dir> (default /tmp/converge50) for a closer look; `report`
# writes bench/results/converge50.md from the csv (the hand-written
# findings after the heading "Findings" are kept as they are).

suppressPackageStartupMessages(library(bexolt))
opt <- list(set = "model", seeds = "1", niter = "", nburn = "", explore = "", cores = "4",
  fits = "/tmp/converge50", csv = "bench/results/converge50.csv",
  md = "bench/results/converge50.md")
argv <- commandArgs(trailingOnly = TRUE)
report_only <- identical(argv, "report")
for (a in setdiff(argv, "report")) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument ", a, call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}
options(mc.cores = as.integer(opt$cores))
N <- 50L
T <- 100L

source(file.path("bench", "converge-sets.R"))  # make_set(), warp_rmse()
source(file.path("bench", "notes.R"))  # kept_notes()

one_fit <- function(set, s) {
  d <- make_set(set, s, N, T)
  warnings <- character(0)
  args <- list(d$y, d$time, seed = s)
  if (nzchar(opt$niter)) args$niter <- as.numeric(opt$niter)
  if (nzchar(opt$nburn)) args$nburn <- as.numeric(opt$nburn)
  if (nzchar(opt$explore)) args$explore <- list(niter = as.integer(opt$explore))
  secs <- system.time(withCallingHandlers(
    fit <- do.call(bexolt, args),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  ))[["elapsed"]]
  dir.create(opt$fits, showWarnings = FALSE, recursive = TRUE)
  saveRDS(list(fit = fit, data = d, warnings = warnings),
    file.path(opt$fits, sprintf("%s-%d-%d.rds", set, s, fit$settings$niter)))
  cv <- convergence(fit)
  rhat <- cv$rhat[!is.na(cv$rhat)]
  top <- utils::head(sort(rhat, decreasing = TRUE), 3L)
  warp <- warp_functions(fit, grid = d$time, ndraws = 200)$mean
  data.frame(
    set = set, seed = s, niter = fit$settings$niter, nburn = fit$settings$nburn,
    seconds = round(secs, 1), ok = isTRUE(cv$ok), rhat_max = round(max(rhat), 4),
    n_rhat_high = sum(rhat > 1.01), nparam = length(rhat),
    rhat_top = paste(sprintf("%s %.3f", names(top), top), collapse = ", "),
    ess_bulk_min = round(min(cv$ess_bulk, na.rm = TRUE)),
    ess_tail_min = round(min(cv$ess_tail, na.rm = TRUE)), ess_threshold = cv$ess_min,
    groups = paste(cv$chain_group, collapse = ""), mode_spread = round(cv$mode_spread, 2),
    rmse = signif(warp_rmse(warp, d), 3),
    warnings = paste(sub(";.*", "", warnings), collapse = " / "),
    load = round(unname(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])), 1)
  )
}

if (!report_only) {
  for (s in as.integer(strsplit(opt$seeds, ",")[[1]])) {
    row <- one_fit(opt$set, s)
    print(row)
    utils::write.table(row, opt$csv, sep = ",", row.names = FALSE, append = file.exists(opt$csv),
      col.names = !file.exists(opt$csv))
  }
}

if (report_only) {
  res <- utils::read.csv(opt$csv, stringsAsFactors = FALSE)
  res <- res[order(res$niter, res$set, res$seed), ]
  kept <- kept_notes(opt$md, "## Findings")
  md <- c(
    "# Default fits of 50 curves x 100 points: do they converge?",
    "",
    sprintf("Made by bench/converge50.R on %s (%d cores visible, shared; nice, `options(mc.cores = %s)`).",
      Sys.info()[["nodename"]], parallel::detectCores(), opt$cores),
    "`model`: simulate_curves() defaults (the model's warps, one component); `exp`: three peaks",
    "under (exp(a t) - 1)/(exp(a) - 1) warps, a ~ N(0, 0.7^2), noise sd 0.02. Fits: bexolt(y, time, seed = s),",
    "defaults unless niter/nburn say otherwise. ESS threshold: 100 per chain (400). `load`: the",
    "1-minute load average when the fit ended.",
    "",
    "| set | seed | niter/nburn | seconds | converged | max R-hat | R-hat > 1.01 | largest R-hats | min bulk ESS | min tail ESS | chain groups | best-logpost spread | warp RMSE | load |",
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    sprintf("| %s | %d | %d/%d | %.0f | %s | %.3f | %d of %d | %s | %d | %d | %s | %.2f | %.4f | %.0f |",
      res$set, res$seed, res$niter, res$nburn, res$seconds, ifelse(res$ok, "yes", "no"),
      res$rhat_max, res$n_rhat_high, res$nparam, res$rhat_top, res$ess_bulk_min,
      res$ess_tail_min, res$groups, res$mode_spread, res$rmse, res$load),
    "",
    "Warnings:",
    "",
    sprintf("- %s seed %d (niter %d): %s", res$set, res$seed, res$niter,
      ifelse(nzchar(res$warnings) & !is.na(res$warnings), res$warnings, "none")),
    ""
  )
  writeLines(c(md, kept), opt$md)
  cat(md, sep = "\n")
}
