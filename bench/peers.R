# Seconds for a default fit next to fdasrvf's, at N = 30, 100 and 300 curves
# of 100 points (simulate_curves() defaults, one seed each): bexolt() with
# its defaults on `cores` processes (options(mc.cores)), and
# fdasrvf::time_warping() with its defaults on one core (a benchmark peer,
# installed apart: R_LIBS=<its library>). The pre-alignment alone is timed
# too. With --short N (default 300), the fits at that N and above run a
# tenth of the default lengths of one component (production, burn-in and
# exploration alike), and the table shows the measured time and ten times
# its sampling part plus the rest as the estimate of a default fit. --ns
# runs only some of the sizes (comma-separated, e.g. --ns 30,100) when the
# largest would not fit the time at hand. Each row is written as soon as it
# is measured, with the load average at its start and end.
#
#   R_LIBS=<bexolt>:<peers> Rscript bench/peers.R [--cores 4] [--short 300]
#     [--ns 30,100,300]
#
# Writes bench/results/peers.md.
suppressPackageStartupMessages(library(bexolt))
have_fdasrvf <- requireNamespace("fdasrvf", quietly = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(if (length(script)) script else "bench/peers.R"))
argv <- commandArgs(TRUE)
opt <- function(name, default) {
  i <- match(name, argv)
  if (is.na(i)) default else as.integer(strsplit(argv[i + 1L], ",", fixed = TRUE)[[1]])
}
cores <- opt("--cores", 4L)
short <- opt("--short", 300L)
sizes <- opt("--ns", c(30L, 100L, 300L))
stopifnot(length(cores) == 1L, length(short) == 1L, !anyNA(sizes), length(sizes) > 0L)
options(mc.cores = cores)
ns <- asNamespace("bexolt")
lengths_of <- function(N) ns$default_lengths(1, N)
load_avg <- function() {
  paste(strsplit(readLines("/proc/loadavg", n = 1L), " ", fixed = TRUE)[[1]][1:3], collapse = " ")
}
out <- file.path(here, "results", "peers.md")

write_table <- function(res) {
  md <- c(
    "# Default fits next to fdasrvf",
    "",
    sprintf("Measured on %s (%d cores visible, shared with other work), %s.",
      Sys.info()[["nodename"]], parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")),
    sprintf(paste0("bexolt() with its defaults (%d chains of the default length: %s; ",
      "after an exploration of 8 chains of %d, weight \"curve\") on %d processes, threads per ",
      "chain chosen by bexolt(); fdasrvf::time_warping() (version %s) with its defaults on one ",
      "core. simulate_curves() defaults, 100 points, one seed per row. Seconds. Sizes run: %s."),
      4L, paste(unique(vapply(sizes, function(N) {
        l <- lengths_of(N)
        sprintf("%d iterations, %d of them burn-in, at N = %d", l$niter, l$nburn, N)
      }, "")), collapse = "; "), lengths_of(min(sizes))$explore, cores,
      if (have_fdasrvf) as.character(utils::packageVersion("fdasrvf")) else "-",
      paste(sizes, collapse = ", ")),
    "",
    paste("| N | pre-alignment | bexolt, measured | iterations | bexolt, default fit |",
      "threads per chain | convergence warning | max R-hat | min ESS | fdasrvf |",
      "default fit / fdasrvf | load average (1, 5, 15 min) at start; end |"),
    paste0(paste(rep("| ---", 12), collapse = " "), " |"),
    sprintf("| %d | %.2f | %.1f | %s | %s | %d | %s | %.3f | %.0f | %s | %s | %s; %s |", res$N,
      res$prealign, res$seconds, res$iterations, ifelse(!res$cut,
        sprintf("%.1f", res$seconds), sprintf("about %.0f (estimated)", res$default_estimate)),
      res$threads, ifelse(res$warned, "yes", "no"), res$max_rhat, res$min_ess,
      ifelse(is.na(res$fdasrvf), "-", sprintf("%.1f", res$fdasrvf)),
      ifelse(is.na(res$fdasrvf), "-", sprintf("%.0f", res$default_estimate / res$fdasrvf)),
      res$load_start, res$load_end),
    "",
    "The estimate for a run cut to a tenth of the iterations is its pre-alignment plus ten",
    "times the rest (sampling dominates the rest). Max R-hat and min ESS (the smaller of bulk",
    "and tail) are convergence()'s over all parameters; a default fit warns above R-hat 1.01",
    "or below 100 draws of ESS per chain, and a cut run's ESS is of its shorter chains."
  )
  writeLines(md, out)
  md
}

rows <- list()
for (N in sizes) {
  load_start <- load_avg()
  set.seed(N)
  sim <- simulate_curves(ncurve = N, npoint = 100)
  pa <- system.time(ns$prealign_start(sim$time, sim$y))[["elapsed"]]
  cut <- N >= short
  len <- lengths_of(N)
  cut_len <- lapply(len, function(n) n %/% 10)
  warned <- FALSE
  t <- system.time(withCallingHandlers(
    fit <- if (cut) {
      bexolt(sim, seed = 1, niter = cut_len$niter, nburn = cut_len$nburn)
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
  cv <- convergence(fit)
  r <- data.frame(N = N, T = 100L, prealign = pa, seconds = t, default_estimate = est,
    cut = cut, iterations = if (cut) sprintf("%d (a tenth)", cut_len$niter) else sprintf("%d (default)", len$niter),
    warned = warned, max_rhat = max(cv$rhat, na.rm = TRUE),
    min_ess = min(pmin(cv$ess_bulk, cv$ess_tail), na.rm = TRUE),
    threads = fit$settings$threads, fdasrvf = fd, load_start = load_start,
    load_end = load_avg())
  cat(sprintf("N %d: bexolt %.1f s (%s), estimate %.1f s, fdasrvf %.1f s\n", N, t,
    r$iterations, est, fd))
  rows[[length(rows) + 1L]] <- r
  md <- write_table(do.call(rbind, rows))
}
cat(md, sep = "\n")
