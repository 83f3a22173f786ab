# Threads inside one chain, measured side by side in one run: seconds per
# sweep of the cached path on 1, 2, 4 and 8 threads, and of the reference
# path (likely() for every proposal) on one, for N in {20, 50, 100, 200},
# T in {100, 500}, K in {1, 2} and B in {0, 2}; every thread count's chains,
# log posteriors and generator state are compared with one thread's. A
# second table times small problems, where splitting an evaluation does not
# pay, to place the size below which runs stay on one thread. Peak memory of
# the largest problem from R's allocation statistics.
#
#   Rscript bench/threads.R [--quick]     (after the package is installed)
#
# Writes bench/results/threads.md, threads.csv and threads.png.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(if (length(script)) script else "bench/threads.R"))
quick <- "--quick" %in% commandArgs(TRUE)
source(file.path(here, "sim.R"))
suppressPackageStartupMessages(library(bexolt))
out_dir <- file.path(here, "results")
dir.create(out_dir, showWarnings = FALSE)

threads <- c(1L, 2L, 4L, 8L)
grid <- expand.grid(B = c(0L, 2L), K = c(1L, 2L), T = c(100L, 500L), N = c(20L, 50L, 100L, 200L))
grid <- grid[, c("N", "T", "K", "B")]
# 200 curves on a time range of 1 overflow the product of the prior
# densities (the library declines such a start): those runs use times on
# [0, 10], and one component, whose start the library builds from the data.
grid <- grid[!(grid$N == 200 & grid$K > 1), ]
if (quick) grid <- grid[grid$N <= 50 & grid$T == 100, ]
if ("--targets" %in% commandArgs(TRUE)) {
  grid <- grid[(grid$N %in% c(50, 100) & grid$T == 100) | grid$N == 200, ]
}
small <- expand.grid(N = c(4L, 6L, 8L, 12L, 16L), T = c(50L, 100L), K = 1L, B = 0L)

# One run of niter iterations (all burn-in, nothing stored beyond the last
# scales) from a fixed seed through the extended entry.
run_opt <- function(args, seed, nthreads, path = 1L) {
  set.seed(seed)
  extra <- list(
    path = as.integer(path), lposts = numeric(args$niter + 1), weight = 1,
    threads = as.integer(nthreads), progress = 0L, adaptshift = 0L
  )
  extra <- c(extra, bexolt:::neutral_walk(args$ncurve), amplitude = 0L)
  t <- system.time(utils::capture.output(
    out <- do.call(.C, c(list(bexolt:::C_interfaceoptRC), args, extra))
  ))[["elapsed"]]
  list(seconds = t, value = list(out = out[names(args)], lposts = out$lposts, seed = .Random.seed))
}

with_peak <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", 1]
  value <- expr
  list(value = value, peak_mb = (gc()["Vcells", 5] - before) * 8 / 2^20)
}

# Seconds per sweep: the fastest of `reps` runs sized to take about `budget`
# seconds on one thread.
measure <- function(d, budget = 1.5, reps = 2L, reference = TRUE) {
  seed <- 1000 * d$N + d$T + 10 * d$K + d$B
  wide <- function(a) {
    if (d$N >= 150) {
      a$tobs <- 10 * a$tobs
      a$vbumpstart <- 10 * a$vbumpstart
    }
    a
  }
  set.seed(seed)
  probe <- wide(sim_args(d$N, d$T, d$K, d$B, niter = 2L, nburn = 2L))
  per <- run_opt(probe, seed, 1L)$seconds / 2
  niter <- as.integer(max(3, min(2000, round(budget / max(per, 1e-4)))))
  set.seed(seed)
  args <- wide(sim_args(d$N, d$T, d$K, d$B, niter = niter, nburn = niter))
  one <- NULL
  row <- list()
  for (n in threads) {
    runs <- lapply(seq_len(reps), function(r) run_opt(args, seed, n))
    secs <- min(vapply(runs, `[[`, 0, "seconds"))
    if (n == 1L) one <- runs[[1]]$value
    row[[sprintf("t%d", n)]] <- secs / niter * 1000
    row[[sprintf("same%d", n)]] <- all(vapply(runs, function(r) identical(r$value, one), TRUE))
  }
  ref <- NA_real_
  if (reference) {
    # The reference path costs about 25-60 times a cached sweep: one or two
    # iterations, skipped where that would take over two minutes.
    iters <- if (row$t1 * 40 / 1000 > 120) 0L else if (row$t1 * 40 / 1000 > 20) 1L else 2L
    if (iters > 0) {
      set.seed(seed)
      rargs <- wide(sim_args(d$N, d$T, d$K, d$B, niter = iters, nburn = iters))
      ref <- run_opt(rargs, seed, 1L, path = 0L)$seconds / iters * 1000
    }
  }
  data.frame(d, niter = niter, as.data.frame(row), ref_ms = ref)
}

cat(sprintf("threads: %d problems, %d small ones\n", nrow(grid), nrow(small)))
invisible(measure(data.frame(N = 6L, T = 20L, K = 1L, B = 0L), budget = 0.1, reps = 1L,
  reference = FALSE))
res <- do.call(rbind, lapply(seq_len(nrow(grid)), function(q) {
  r <- measure(grid[q, ])
  cat(sprintf("  N %3d T %3d K %d B %d: %8.2f ms/sweep on 1, x%.2f on 4, x%.2f on 8\n",
    r$N, r$T, r$K, r$B, r$t1, r$t1 / r$t4, r$t1 / r$t8))
  r
}))
sm <- do.call(rbind, lapply(seq_len(nrow(small)), function(q) {
  measure(small[q, ], budget = 0.5, reps = 3L, reference = FALSE)
}))
largest <- grid[nrow(grid), ]
set.seed(1)
big <- sim_args(largest$N, largest$T, largest$K, largest$B, niter = 2L, nburn = 2L)
if (largest$N >= 150) {
  big$tobs <- 10 * big$tobs
  big$vbumpstart <- 10 * big$vbumpstart
}
peak1 <- with_peak(run_opt(big, 1, 1L))$peak_mb
peak8 <- with_peak(run_opt(big, 1, 8L))$peak_mb
write.csv(rbind(cbind(res, table = "main"), cbind(sm, table = "small")),
  file.path(out_dir, "threads.csv"), row.names = FALSE)

fmt <- function(x, d = 2) ifelse(is.na(x), "-", formatC(x, format = "f", digits = d))
same_all <- function(r) all(unlist(r[grep("^same", names(r))]))
lines <- c(
  "# Threads inside one chain",
  "",
  sprintf("Measured side by side in one run on %s (%d cores visible), %s.",
    Sys.info()[["nodename"]], parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")),
  "Milliseconds per sweep of the cached path on 1 to 8 threads (the fastest of two runs of",
  "about 1.5 s), the speed-up over one thread, and the reference path's sweep (likely() for",
  "every proposal, one thread) over the cached path's on 4 threads. 'identical': chains, log",
  "posteriors and generator state of every thread count equal one thread's.",
  "",
  "| N | T | K | B | ms 1 | ms 2 | ms 4 | ms 8 | x2 | x4 | x8 | ref ms | ref / 4 threads | identical |",
  "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
  vapply(seq_len(nrow(res)), function(q) {
    r <- res[q, ]
    sprintf("| %d | %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |",
      r$N, r$T, r$K, r$B, fmt(r$t1), fmt(r$t2), fmt(r$t4), fmt(r$t8),
      fmt(r$t1 / r$t2), fmt(r$t1 / r$t4), fmt(r$t1 / r$t8), fmt(r$ref_ms, 0),
      fmt(r$ref_ms / r$t4, 0), if (same_all(r)) "yes" else "NO")
  }, ""),
  "",
  "## Small problems",
  "",
  "An evaluation is split over the threads only when it scores at least 8000 points",
  "(N(N-1)T for a change of every curve or of the noise, 4(N-1)T for a one-curve step);",
  "smaller runs stay on one thread whatever `threads` says. The speed-ups here show",
  "where that limit sits.",
  "",
  "| N | T | N(N-1)T | ms 1 | x2 | x4 | x8 | identical |",
  "| --- | --- | --- | --- | --- | --- | --- | --- |",
  vapply(seq_len(nrow(sm)), function(q) {
    r <- sm[q, ]
    sprintf("| %d | %d | %d | %s | %s | %s | %s | %s |", r$N, r$T, r$N * (r$N - 1) * r$T,
      fmt(r$t1, 3), fmt(r$t1 / r$t2), fmt(r$t1 / r$t4), fmt(r$t1 / r$t8),
      if (same_all(r)) "yes" else "NO")
  }, ""),
  "",
  sprintf("Peak memory of a run with N = %d, T = %d, K = %d, B = %d: %.1f MB on one thread, %.1f MB on 8.",
    largest$N, largest$T, largest$K, largest$B, peak1, peak8),
  "",
  "With N = 200 the times are on [0, 10]: on [0, 1] the product of the prior densities of",
  "200 shifts and amplitudes overflows, and the library declines the start."
)
writeLines(lines, file.path(out_dir, "threads.md"))

png(file.path(out_dir, "threads.png"), width = 1100, height = 800, res = 110)
op <- par(mfrow = c(2, 2), mar = c(4, 4, 2.5, 1))
for (n in unique(res$N)) {
  sub <- res[res$N == n, ]
  ms <- as.matrix(sub[, sprintf("t%d", threads)])
  matplot(threads, t(ms), type = "b", log = "xy", pch = 1:nrow(sub), lty = 1,
    col = seq_len(nrow(sub)), xlab = "threads", ylab = "ms per sweep", main = sprintf("N = %d", n),
    xaxt = "n")
  axis(1, at = threads)
  legend("topright", sprintf("T %d K %d B %d", sub$T, sub$K, sub$B), col = seq_len(nrow(sub)),
    pch = 1:nrow(sub), lty = 1, cex = 0.7, bty = "n")
}
par(op)
invisible(dev.off())
cat("wrote", file.path(out_dir, "threads.md"), "\n")
