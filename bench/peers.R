# Seconds for a default fit next to fdasrvf's, at N = 30, 100 and 300 curves
# of 100 points (simulate_curves() defaults, one seed each): bexolt() with
# its defaults on `cores` processes (options(mc.cores)), and
# fdasrvf::time_warping() with its defaults on one core (a benchmark peer,
# installed apart: R_LIBS=<its library>). The pre-alignment alone is timed
# too. With --short N (default 300), the fits at that N and above run a
# tenth of the default iterations (niter = 200, nburn = 100; the
# exploration a quarter of that), and the table shows the measured time and
# ten times its sampling part plus the rest as the estimate of a default fit.
#
#   R_LIBS=<bexolt>:<peers> Rscript bench/peers.R [--cores 4] [--short 300]
#
# Writes bench/results/peers.md.
suppressPackageStartupMessages(library(bexolt))
have_fdasrvf <- requireNamespace("fdasrvf", quietly = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(if (length(script)) script else "bench/peers.R"))
argv <- commandArgs(TRUE)
opt <- function(name, default) {
  i <- match(name, argv)
  if (is.na(i)) default else as.integer(argv[i + 1L])
}
cores <- opt("--cores", 4L)
short <- opt("--short", 300L)
options(mc.cores = cores)
ns <- asNamespace("bexolt")

rows <- lapply(c(30L, 100L, 300L), function(N) {
  set.seed(N)
  sim <- simulate_curves(ncurve = N, npoint = 100)
  pa <- system.time(ns$prealign_start(sim$time, sim$y))[["elapsed"]]
  cut <- N >= short
  warned <- FALSE
  t <- system.time(withCallingHandlers(
    fit <- if (cut) {
      bexolt(sim, seed = 1, niter = 200, nburn = 100)
    } else {
      bexolt(sim, seed = 1)
    },
    warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }
  ))[["elapsed"]]
  est <- if (cut) pa + 10 * (t - pa) else t
  fd <- NA_real_
  if (have_fdasrvf) {
    fd <- system.time(utils::capture.output(
      suppressWarnings(suppressMessages(fdasrvf::time_warping(sim$y, sim$time[, 1])))
    ))[["elapsed"]]
  }
  r <- data.frame(N = N, T = 100L, prealign = pa, seconds = t, default_estimate = est,
    iterations = if (cut) "200 (a tenth)" else "2000 (default)", warned = warned,
    threads = fit$settings$threads, fdasrvf = fd)
  cat(sprintf("N %d: bexolt %.1f s (%s), estimate %.1f s, fdasrvf %.1f s\n", N, t,
    r$iterations, est, fd))
  r
})
res <- do.call(rbind, rows)
md <- c(
  "# Default fits next to fdasrvf",
  "",
  sprintf("Measured on %s (%d cores visible, shared with other work), %s.",
    Sys.info()[["nodename"]], parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")),
  sprintf(paste0("bexolt() with its defaults (4 chains of 2000 iterations, an exploration of 8 ",
    "chains of 500, weight \"curve\") on %d processes, threads per chain chosen by bexolt(); ",
    "fdasrvf::time_warping() (version %s) with its defaults on one core. simulate_curves() ",
    "defaults, 100 points, one seed per row. Seconds."), cores,
    if (have_fdasrvf) as.character(utils::packageVersion("fdasrvf")) else "-"),
  "",
  "| N | pre-alignment | bexolt, measured | iterations | bexolt, default fit | threads per chain | convergence warning | fdasrvf |",
  "| --- | --- | --- | --- | --- | --- | --- | --- |",
  sprintf("| %d | %.2f | %.1f | %s | %s | %d | %s | %s |", res$N, res$prealign, res$seconds,
    res$iterations, ifelse(res$iterations == "2000 (default)", sprintf("%.1f", res$seconds),
      sprintf("about %.0f (estimated)", res$default_estimate)),
    res$threads, ifelse(res$warned, "yes", "no"),
    ifelse(is.na(res$fdasrvf), "-", sprintf("%.1f", res$fdasrvf))),
  "",
  "The estimate for a run cut to a tenth of the iterations is its pre-alignment plus ten",
  "times the rest (sampling dominates the rest)."
)
writeLines(md, file.path(here, "results", "peers.md"))
cat(md, sep = "\n")
