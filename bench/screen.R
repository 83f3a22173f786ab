# Default fits with the walk's proposals screened by its own Gaussian
# (delayed acceptance, run option `mvscreen`) against the plain walk, side by
# side: the variants of one set and seed run at the same time, each on its
# own 4 cores, so that they share one load. The data sets are those of
# bench/converge-sets.R (`exp`: three peaks under (e^{at}-1)/(e^a-1) warps;
# `model`: simulate_curves() defaults), N curves x 100 points, one default
# fit bexolt(y, time, seed = s) per variant at the default length of the size.
# A variant is `plain:k` (k walk proposals a sweep, unscreened) or
# `screen:k` (k screened); mv_screen() and walk_steps() are replaced in the
# package's namespace (the chains run in forked processes, which inherit
# them).
# Per fit: seconds, converged, max R-hat, min bulk and tail ESS (slowest
# parameter), ESS per second of the slowest parameter, warp RMSE as in
# bench/converge50.R, the walk's acceptance and the share of its proposals
# the screen passed (each passed proposal costs one evaluation of every
# pair), the load when the fit ended.
#
# Run from the repository root:
#   R_LIBS=<lib> Rscript bench/screen.R sets=model,exp N=30 seeds=1 \
#       variants=plain:36,screen:36,screen:72
#   R_LIBS=<lib> Rscript bench/screen.R report
# Rows are appended to bench/results/screen.csv; `report` writes the table
# of bench/results/screen.md (text after "## Findings" is kept).

suppressPackageStartupMessages(library(bexolt))
opt <- list(sets = "model,exp", N = "30", seeds = "1", variants = "plain:36,screen:36,screen:72",
  cores = "4", niter = "", csv = "bench/results/screen.csv", md = "bench/results/screen.md")
argv <- commandArgs(trailingOnly = TRUE)
report_only <- identical(argv, "report")
for (a in setdiff(argv, "report")) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument ", a, call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}

source(file.path("bench", "converge-sets.R"))  # make_set(), fit_checks()
source(file.path("bench", "notes.R"))  # kept_notes()

one_fit <- function(set, s, N, variant) {
  v <- strsplit(variant, ":", fixed = TRUE)[[1]]
  screen <- v[1] == "screen"
  steps <- as.integer(v[2])
  utils::assignInNamespace("walk_steps", function(N, K) steps, "bexolt")
  utils::assignInNamespace("mv_screen", function(N, K) screen, "bexolt")
  options(mc.cores = as.integer(opt$cores))
  d <- make_set(set, s, N, 100L)
  args <- list(d$y, d$time, seed = s, progress = FALSE)
  if (nzchar(opt$niter)) {
    args$niter <- as.numeric(opt$niter)
    args$nburn <- args$niter / 2
  }
  secs <- system.time(suppressWarnings(fit <- do.call(bexolt, args)))[["elapsed"]]
  o <- fit$chains[[1L]]$options
  stopifnot(identical(o$mvsteps, steps), identical(o$mvscreen, screen))
  row <- fit_checks(fit, d, secs)
  acc <- convergence(fit)$acceptance
  cbind(data.frame(set = set, N = N, seed = s, variant = variant),
    row[setdiff(names(row), "load")], walk_accept = signif(mean(acc[, "walk"]), 3),
    passed = signif(mean(acc[, "screened"]), 3), load = row$load)
}

if (!report_only) {
  variants <- strsplit(opt$variants, ",")[[1]]
  for (N in as.integer(strsplit(opt$N, ",")[[1]])) {
    for (set in strsplit(opt$sets, ",")[[1]]) {
      for (s in as.integer(strsplit(opt$seeds, ",")[[1]])) {
        rows <- parallel::mclapply(variants, function(v) one_fit(set, s, N, v),
          mc.cores = length(variants), mc.preschedule = FALSE)
        bad <- vapply(rows, inherits, logical(1), "try-error")
        if (any(bad)) stop(rows[[which(bad)[1]]])
        rows <- do.call(rbind, rows)
        print(rows)
        utils::write.table(rows, opt$csv, sep = ",", row.names = FALSE,
          append = file.exists(opt$csv), col.names = !file.exists(opt$csv))
      }
    }
  }
}

if (report_only) {
  res <- utils::read.csv(opt$csv, stringsAsFactors = FALSE)
  kept <- kept_notes(opt$md, "## Findings")
  base <- res[res$variant == "plain:36", c("set", "N", "seed", "ess_per_s")]
  names(base)[4] <- "base"
  res <- merge(res, base, all.x = TRUE, sort = FALSE)
  res <- res[order(res$N, res$set, res$seed), ]
  md <- c(
    "# The walk's proposals screened by its Gaussian, against the plain walk",
    "",
    sprintf("Made by bench/screen.R on %s (%d cores visible, shared). The variants of one set and",
      Sys.info()[["nodename"]], parallel::detectCores()),
    "seed ran at the same time, 4 cores each. Data as bench/converge-sets.R makes it (T = 100).",
    "Fits: bexolt(y, time, seed = s), defaults but for the walk. `variant`: plain or screened,",
    "and the walk's proposals a sweep. ESS/s: the smallest bulk ESS over the fit's seconds;",
    "`vs plain:36`: its ratio to the plain 36's of the same set and seed. `passed`: the share of",
    "the walk's proposals the screen passed, each costing one evaluation of every pair.",
    "",
    "| set | N | seed | variant | niter/nburn | seconds | converged | max R-hat | min bulk ESS (slowest) | min tail ESS | ESS/s slowest | vs plain:36 | warp RMSE | walk acc. | passed | load |",
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    sprintf("| %s | %d | %d | %s | %d/%d | %.0f | %s | %.3f | %d (%s) | %d | %.3g | %.2f | %.4f | %.2f | %s | %.0f |",
      res$set, res$N, res$seed, res$variant, res$niter, res$nburn, res$seconds,
      ifelse(res$ok, "yes", "no"), res$rhat_max, res$ess_bulk_min, res$slowest, res$ess_tail_min,
      res$ess_per_s, res$ess_per_s / res$base, res$rmse, res$walk_accept,
      ifelse(is.na(res$passed), "-", sprintf("%.2f", res$passed)), res$load),
    ""
  )
  writeLines(c(md, kept), opt$md)
  cat(md, sep = "\n")
}
