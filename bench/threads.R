# Threads inside one chain and the sums options, measured side by side in one
# run: milliseconds per sweep of the cached path on 1, 4 and 8 threads for
# N in {50, 100, 200, 500, 1000}, T in {50, 100}, K in {1, 2} (B = 0), and
# for the two cells of the speed-up targets (N = 50 and 200, T = 100, K = 2,
# B = 2), each with the front end's default run (likelihood weight N/2,
# shift scales adapting) once with the prior as a product and the pair sums
# in pair order ("plain") and once with the log-space prior and the exact
# pair total ("sums": logprior = 1, exactsum = 1). Every thread count's
# chains, log posteriors and generator state are compared with one
# thread's. Then: the growth exponent of the time per sweep in N, the time
# of 1000 iterations at N = 100, T = 100, K = 1, and the peak memory at
# N = 1000, T = 50.
#
# Times are on [0, 6.7]: there the product of the start's prior densities
# is about 1 for any number of curves, so that the plain runs start too
# (on [0, 1] it overflows from about 200 curves, on [0, 10] it underflows
# at 1000).
#
#   Rscript bench/threads.R [--quick]     (after the package is installed)
#
# Each cell runs for about `budget` seconds on one thread (at least two
# sweeps; the largest cells therefore run two or three sweeps only).
# Writes bench/results/threads.md and threads.csv.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(if (length(script)) script else "bench/threads.R"))
quick <- "--quick" %in% commandArgs(TRUE)
source(file.path(here, "sim.R"))
source(file.path(here, "notes.R"))  # kept_notes()
source(file.path(here, "..", "tests", "testthat", "helper-pathcases.R"))  # rc_run()
suppressPackageStartupMessages(library(bexolt))
out_dir <- file.path(here, "results")
dir.create(out_dir, showWarnings = FALSE)

threads <- c(1L, 4L, 8L)
budget <- if (quick) 0.3 else 1.2
grid <- expand.grid(K = c(1L, 2L), T = c(50L, 100L), N = c(50L, 100L, 200L, 500L, 1000L))
grid$B <- 0L
grid <- rbind(grid[, c("N", "T", "K", "B")],
  data.frame(N = c(50L, 200L), T = 100L, K = 2L, B = 2L))
if (quick) grid <- grid[grid$N <= 100, ]
span <- 6.7

# One run through runRC: `sums` turns on the log-space prior and the exact
# pair total.
run_opt <- function(args, seed, nthreads, sums) {
  set.seed(seed)
  options <- list(lposts = TRUE, weight = args$ncurve / 2, threads = nthreads, adaptshift = TRUE,
    logprior = sums, exactsum = sums)
  t <- system.time(utils::capture.output(run <- rc_run(args, options)))[["elapsed"]]
  list(seconds = t,
    value = list(out = run$out[names(args)], lposts = run$res$lposts, seed = .Random.seed))
}

problem <- function(d, niter, seed) {
  set.seed(seed)
  a <- sim_args(d$N, d$T, d$K, d$B, niter = niter, nburn = niter)
  a$tobs <- span * a$tobs
  a$vbumpstart <- span * a$vbumpstart
  if (d$K > 1L) {
    # the older component's state and histograms, on the same time scale
    a$thetachain[seq_len(3L * (d$K - 1L))] <- span * a$thetachain[seq_len(3L * (d$K - 1L))]
    a$tunedscale[seq_len(3L * (d$K - 1L))] <- span * a$tunedscale[seq_len(3L * (d$K - 1L))]
    a$shiftchain[seq_len(d$N - 1L)] <- span * a$shiftchain[seq_len(d$N - 1L)]
    edges <- 14L * d$K * (d$N + 2L) + seq_len(15L * d$K * 3L)
    a$priortab[edges] <- span * a$priortab[edges]
  }
  a
}

# Milliseconds per sweep on each thread count, the fastest of `reps` runs.
measure <- function(d, sums, reps = 2L) {
  seed <- 1000 * d$N + d$T + 10 * d$K + d$B
  per <- run_opt(problem(d, 2L, seed), seed, 1L, sums)$seconds / 2
  niter <- as.integer(max(2, min(2000, round(budget / max(per, 1e-4)))))
  if (per * niter > 4) reps <- 1L
  args <- problem(d, niter, seed)
  one <- NULL
  row <- list()
  for (n in threads) {
    runs <- lapply(seq_len(reps), function(r) run_opt(args, seed, n, sums))
    secs <- min(vapply(runs, `[[`, 0, "seconds"))
    if (n == 1L) one <- runs[[1]]$value
    row[[sprintf("t%d", n)]] <- secs / niter * 1000
    row[[sprintf("same%d", n)]] <- all(vapply(runs, function(r) identical(r$value, one), TRUE))
  }
  finite <- all(is.finite(one$lposts))
  data.frame(d, sums = sums, niter = niter, as.data.frame(row), finite = finite)
}

cat(sprintf("threads: %d cells x 2 settings\n", nrow(grid)))
invisible(measure(data.frame(N = 6L, T = 20L, K = 1L, B = 0L), TRUE, reps = 1L))
res <- do.call(rbind, lapply(seq_len(nrow(grid)), function(q) {
  do.call(rbind, lapply(c(FALSE, TRUE), function(sums) {
    r <- measure(grid[q, ], sums)
    cat(sprintf("  N %4d T %3d K %d B %d %s: %9.2f ms/sweep on 1, x%.2f on 4, x%.2f on 8\n",
      r$N, r$T, r$K, r$B, if (sums) "sums " else "plain", r$t1, r$t1 / r$t4, r$t1 / r$t8))
    r
  }))
}))

# Growth in N at T = 100, K = 1: the time per sweep at N = 100 and 400 on 1
# and 4 threads (the target reads N^2.1 at most), and the exponent between
# neighbouring sizes of the grid.
growth <- do.call(rbind, lapply(c(100L, 400L), function(N) {
  do.call(rbind, lapply(c(FALSE, TRUE), function(sums) {
    measure(data.frame(N = N, T = 100L, K = 1L, B = 0L), sums, reps = 1L)
  }))
}))

# Peak memory of one run at N = 1000, T = 50 (K = 1, two iterations):
# R's allocations (which hold every cache) and the process's high-water mark.
peak <- function(nthreads) {
  d <- data.frame(N = 1000L, T = 50L, K = 1L, B = 0L)
  args <- problem(d, 2L, 1)
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", 2]
  run_opt(args, 1, nthreads, TRUE)
  r_mb <- gc()["Vcells", 6] - before
  hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  list(r_mb = r_mb, hwm = hwm)
}
pk1 <- peak(1L)
pk8 <- peak(8L)

write.csv(res, file.path(out_dir, "threads.csv"), row.names = FALSE)

fmt <- function(x, d = 2) ifelse(is.na(x), "-", formatC(x, format = "f", digits = d))
same_all <- function(r) all(unlist(r[grep("^same", names(r))]))
cell <- function(N, T, K, B, sums) {
  res[res$N == N & res$T == T & res$K == K & res$B == B & res$sums == sums, ]
}
slope <- function(a, b) log(b$t1 / a$t1) / log(b$N / a$N)
slope4 <- function(a, b) log(b$t4 / a$t4) / log(b$N / a$N)
sizes <- sort(unique(res$N))
exps <- do.call(rbind, lapply(seq_len(length(sizes) - 1L), function(i) {
  do.call(rbind, lapply(c(FALSE, TRUE), function(sums) {
    a <- cell(sizes[i], 100L, 1L, 0L, sums)
    b <- cell(sizes[i + 1L], 100L, 1L, 0L, sums)
    if (!nrow(a) || !nrow(b)) return(NULL)
    data.frame(from = sizes[i], to = sizes[i + 1L], sums = sums, e1 = slope(a, b),
      e4 = slope4(a, b))
  }))
}))
g <- function(N, sums) growth[growth$N == N & growth$sums == sums, ]
lines <- c(
  "# Threads inside one chain, and the sums options",
  "",
  sprintf("Measured side by side in one run on %s (%d cores visible, shared with other work), %s.",
    Sys.info()[["nodename"]], parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")),
  "Milliseconds per sweep of the cached path on 1, 4 and 8 threads (the fastest of two runs of",
  sprintf("about %.1f s on one thread; cells slower than 2 s a sweep run two or three sweeps once),", budget),
  "the front end's default run (likelihood weight N/2, shift scales adapting), times on",
  "[0, 6.7]. 'plain': the prior as a product, the pair sums added in pair order (the options",
  "off). 'sums': the log-space prior and the exact pair total (logprior = 1, exactsum = 1, the",
  "front end's default under a weight other than 1). 'identical': chains, log posteriors and",
  "generator state of every thread count equal one thread's.",
  "",
  "| N | T | K | B | setting | sweeps | ms 1 | ms 4 | ms 8 | x4 | x8 | identical |",
  "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
  vapply(seq_len(nrow(res)), function(q) {
    r <- res[q, ]
    sprintf("| %d | %d | %d | %d | %s | %d | %s | %s | %s | %s | %s | %s |",
      r$N, r$T, r$K, r$B, if (r$sums) "sums" else "plain", r$niter, fmt(r$t1), fmt(r$t4),
      fmt(r$t8), fmt(r$t1 / r$t4), fmt(r$t1 / r$t8), if (same_all(r)) "yes" else "NO")
  }, ""),
  "",
  "## Growth of the time per sweep in N (T = 100, K = 1)",
  "",
  "Exponent e in time ~ N^e between neighbouring sizes of the grid, on 1 and 4 threads.",
  "",
  "| from N | to N | setting | e, 1 thread | e, 4 threads |",
  "| --- | --- | --- | --- | --- |",
  sprintf("| %d | %d | %s | %s | %s |", exps$from, exps$to, ifelse(exps$sums, "sums", "plain"),
    fmt(exps$e1), fmt(exps$e4)),
  "",
  "From N = 100 to N = 400 (measured apart, one run each):",
  "",
  "| setting | ms 1 at 100 | ms 1 at 400 | e, 1 thread | ms 4 at 100 | ms 4 at 400 | e, 4 threads |",
  "| --- | --- | --- | --- | --- | --- | --- |",
  vapply(c(FALSE, TRUE), function(sums) {
    a <- g(100L, sums)
    b <- g(400L, sums)
    sprintf("| %s | %s | %s | %s | %s | %s | %s |", if (sums) "sums" else "plain",
      fmt(a$t1), fmt(b$t1), fmt(slope(a, b)), fmt(a$t4), fmt(b$t4), fmt(slope4(a, b)))
  }, ""),
  "",
  "## Targets",
  "",
  "| target | plain | sums |",
  "| --- | --- | --- |",
  local({
    t50p <- cell(50L, 100L, 2L, 2L, FALSE)
    t50s <- cell(50L, 100L, 2L, 2L, TRUE)
    t200p <- cell(200L, 100L, 2L, 2L, FALSE)
    t200s <- cell(200L, 100L, 2L, 2L, TRUE)
    c100p <- cell(100L, 100L, 1L, 0L, FALSE)
    c100s <- cell(100L, 100L, 1L, 0L, TRUE)
    c(
      sprintf("| 4 threads / 1 at N = 50, T = 100, K = 2, B = 2 (>= 3.2) | %s | %s |",
        fmt(t50p$t1 / t50p$t4), fmt(t50s$t1 / t50s$t4)),
      sprintf("| 4 threads / 1 at N = 200, T = 100, K = 2, B = 2 (>= 3.5) | %s | %s |",
        fmt(t200p$t1 / t200p$t4), fmt(t200s$t1 / t200s$t4)),
      sprintf("| s for 1000 iterations, N = 100, T = 100, K = 1, 4 threads (<= 8) | %s | %s |",
        fmt(c100p$t4), fmt(c100s$t4)),
      sprintf("| ms per sweep at N = 1000, T = 50, K = 1, 1 / 8 threads | %s / %s | %s / %s |",
        fmt(cell(1000L, 50L, 1L, 0L, FALSE)$t1, 0), fmt(cell(1000L, 50L, 1L, 0L, FALSE)$t8, 0),
        fmt(cell(1000L, 50L, 1L, 0L, TRUE)$t1, 0), fmt(cell(1000L, 50L, 1L, 0L, TRUE)$t8, 0))
    )
  }),
  "",
  sprintf(paste0("Peak memory of a run with N = 1000, T = 50, K = 1 (sums): %.1f MB of R ",
    "allocations on one thread, %.1f MB on 8; process high-water mark after them: %s."),
    pk1$r_mb, pk8$r_mb, sub("^VmHWM:\\s*", "", pk8$hwm))
)
writeLines(c(lines, "", kept_notes(file.path(out_dir, "threads.md"))),
  file.path(out_dir, "threads.md"))
cat("wrote", file.path(out_dir, "threads.md"), "\n")
