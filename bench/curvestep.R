# Default fits with and without the joint step on each curve's shift and
# amplitudes (run option `curvestep`), side by side in one run: the two data
# sets of bench/converge50.R (`exp`: three peaks under (e^{at}-1)/(e^a-1)
# warps; `model`: simulate_curves() defaults), N curves x 100 points, one
# default fit bexolt(y, time, seed = s) per variant at the same niter/nburn
# (the default's unless given). The variant is chosen by the default of the
# model size, curve_steps(), replaced in the package's namespace (the chains
# run in forked processes, which inherit it).
# Per fit: seconds, max R-hat, min bulk and tail ESS, ESS per second of the
# slowest parameter (min bulk ESS over the fit's seconds), warp RMSE as in
# bench/converge50.R, the load when the fit ended.
#
# Run from the repository root (the machine is shared: nice, 4 cores):
#   R_LIBS=<lib> nice -n 10 Rscript bench/curvestep.R sets=exp,model N=50 seeds=1 [niter= nburn=]
#   R_LIBS=<lib> Rscript bench/curvestep.R report
# Rows are appended to bench/results/curvestep.csv; `report` writes the
# table of bench/results/curvestep.md (text after "## Findings" is kept).

suppressPackageStartupMessages(library(bexolt))
opt <- list(sets = "exp,model", N = "50", seeds = "1", niter = "", nburn = "", cores = "4",
  variants = "off,on", csv = "bench/results/curvestep.csv",
  md = "bench/results/curvestep.md")
argv <- commandArgs(trailingOnly = TRUE)
report_only <- identical(argv, "report")
for (a in setdiff(argv, "report")) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument ", a, call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}
options(mc.cores = as.integer(opt$cores))
T <- 100L

source(file.path("bench", "converge-sets.R"))  # make_set(), fit_checks()
source(file.path("bench", "notes.R"))  # kept_notes()

one_fit <- function(set, s, N, variant) {
  on <- variant == "on"
  utils::assignInNamespace("curve_steps", function(N) on, "bexolt")
  d <- make_set(set, s, N, T)
  args <- list(d$y, d$time, seed = s)
  if (nzchar(opt$niter)) args$niter <- as.numeric(opt$niter)
  if (nzchar(opt$nburn)) args$nburn <- as.numeric(opt$nburn)
  secs <- system.time(suppressWarnings(fit <- do.call(bexolt, args)))[["elapsed"]]
  stopifnot(identical(fit$chains[[1L]]$options$curvestep, on))
  cbind(data.frame(set = set, N = N, seed = s, step = variant), fit_checks(fit, d, secs))
}

if (!report_only) {
  for (N in as.integer(strsplit(opt$N, ",")[[1]])) {
    for (set in strsplit(opt$sets, ",")[[1]]) {
      for (s in as.integer(strsplit(opt$seeds, ",")[[1]])) {
        for (v in strsplit(opt$variants, ",")[[1]]) {
          row <- one_fit(set, s, N, v)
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
  kept <- kept_notes(opt$md, "## Findings")
  md <- c(
    "# Default fits with and without the joint curve step",
    "",
    sprintf("Made by bench/curvestep.R on %s (%d cores visible, shared; nice, `options(mc.cores = %s)`).",
      Sys.info()[["nodename"]], parallel::detectCores(), opt$cores),
    "Data as bench/converge50.R makes it (T = 100). Fits: bexolt(y, time, seed = s), defaults",
    "(4 chains, exploration, the walk) with `curvestep` off or on. ESS/s: the smallest bulk ESS",
    "over the fit's seconds. `load`: the 1-minute load average when the fit ended.",
    "",
    "| set | N | seed | curve step | niter/nburn | seconds | converged | max R-hat | R-hat > 1.01 | min bulk ESS (slowest) | min tail ESS | ESS/s slowest | warp RMSE | load |",
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    sprintf("| %s | %d | %d | %s | %d/%d | %.0f | %s | %.3f | %d of %d | %d (%s) | %d | %.3g | %.4f | %.0f |",
      res$set, res$N, res$seed, res$step, res$niter, res$nburn, res$seconds,
      ifelse(res$ok, "yes", "no"), res$rhat_max, res$n_rhat_high, res$nparam, res$ess_bulk_min,
      res$slowest, res$ess_tail_min, res$ess_per_s, res$rmse, res$load),
    ""
  )
  writeLines(c(md, kept), opt$md)
  cat(md, sep = "\n")
}
