# Compares the sampler's two evaluation paths on many random runs: every run
# goes through runRC with the reference path (likely() for every
# proposal) and the cached path, and through interfaceRC, from one seed each.
# Counts the runs whose chains, per-iteration log posteriors or generator
# state differ, and lists the first few.
#
#   Rscript tools/pathscan.R [runs=20000] [cores=2] [seed=1] [threads=1] [amplitude=0]
#     [options=0] [dump=0]
#
# With dump = q (and options = 1) nothing is compared: run q's inputs to
# rc_run() (tests/testthat/helper-pathcases.R), as its cached path takes
# them, are saved to pathscan-run-<q>.rds, to make a test fixture of a run
# that differed.
#
# With threads > 1 the runs are larger (N 11-14, T 180-220, so that every kind
# of evaluation is split over the threads) and each is run through
# runRC on one thread and on `threads` threads, and compared.
# With amplitude = 1 every run integrates the offsets out:
# the reference and cached paths are compared on one thread, or one and
# `threads` threads on the cached path.
# With options = 1 every run has the front end's options on: weight N/2, adapting shift scales, the random walk (1 to 12
# proposals a sweep, alone after the warm-up in half the runs), the draws'
# own densities, free older components, the moves of whole components (each
# of the entries' codes 1 to 4 in turn), in two runs of three a carried
# covariance of the walk (wide or narrow), the log-space prior, the exact pair
# total, in three runs of five the joint curve steps, in six runs of eleven the
# walk's screen, in five runs of nine hops of curves, in a third of the runs
# the offsets and in a third an offset and a log scale per curve, and in three
# runs of seven missing points; the reference and cached paths
# are compared (or one and `threads` threads).
#
# Sizes: N 2-6, T 2-25, K 1-3 (mostly 2 and 3), B 0-2, up to 400 iterations
# and 3 sweeps, burn-in anywhere in the run; the random calls are those of
# the identity test (tests/testthat/helper-pathcases.R).
suppressMessages(library(bexolt))
args <- commandArgs(TRUE)
opt <- list(runs = 20000, cores = 2, seed = 1, threads = 1, amplitude = 0, options = 0, dump = 0)
for (a in args) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- as.numeric(kv[2])
}
here <- local({
  a <- commandArgs(FALSE)
  dirname(sub("^--file=", "", a[grep("^--file=", a)]))
})
source(file.path(here, "..", "tests", "testthat", "helper-pathcases.R"))

set.seed(opt$seed)
sizes <- fp_sizes(opt$runs, long = TRUE)
if (opt$threads > 1) {
  sizes$N <- sample(11:14, opt$runs, replace = TRUE)
  sizes$T <- sample(180:220, opt$runs, replace = TRUE)
  sizes$niter <- sample(5:40, opt$runs, replace = TRUE)
  sizes$nburn <- vapply(sizes$niter, function(m) sample(0:m, 1), integer(1))
}
# A run through runRC on `threads` threads, shift scales adapting when
# `adapt`, the log-likelihood weighted by `weight`. With `front` (a run
# number) the front end's options, varied by the number.
opt_run <- function(args, seed, threads, weight, adapt, path = 1L, front = 0L) {
  set.seed(seed)
  options <- list(
    path = path, lposts = TRUE, weight = weight, threads = threads, adaptshift = adapt,
    amplitude = opt$amplitude
  )
  carried <- NULL
  heights <- NULL
  observed <- NULL
  if (front > 0L) {
    N <- args$ncurve
    amplitude <- front %% 3L
    # The walk's state: theta, the free shifts and, with an offset and a log
    # scale per curve, those of the free curves.
    d <- (N + 2L) * args$ncomp + N + if (amplitude == 2L) 2L * (N - 1L) else 0L
    # A third of the runs carry a wide covariance (variance 1e4 in every
    # element, which the draws of a long burn-in contradict) and a third a
    # narrow one (1e-4), so that the walk's check of what it carries runs.
    carry <- front %% 3L
    if (carry > 0L) carried <- list(mvcov = diag(c(1e4, 1e-4)[carry], d), mvscale = -1)
    # In five runs of nine, hops of one to three curves (the last one
    # among them), some long enough to leave the support.
    if (front %% 9L >= 4L) carried$hop <- local({
      set.seed(front + 2e5)
      K <- args$ncomp
      nh <- 1L + front %% 3L
      curves <- c(N, sample.int(N, nh - 1L, replace = TRUE))
      as.vector(rbind(curves, matrix(stats::rnorm(nh * (K + 1L), sd = 0.4), K + 1L)))
    })
    options <- utils::modifyList(options, list(
      mvsteps = front %% 12L + 1L, mvonly = front %% 4L < 2L, exactq = TRUE, freeolder = TRUE,
      compmoves = 1L + (front %/% 2L) %% 4L, amplitude = amplitude, logprior = TRUE,
      exactsum = TRUE, curvestep = front %% 5L < 3L, compjoint = front %% 7L >= 4L,
      mvscreen = front %% 11L >= 5L
    ))
    if (amplitude == 2L) heights <- local({
      set.seed(front)
      fp_heights(N)
    })
    if (front %% 7L < 3L && args$npoint >= 3L) observed <- local({
      set.seed(front + 1e5)
      fp_random_mask(N, args$npoint)
    })
    set.seed(seed)
  }
  if (opt$dump > 0) {
    return(list(args = args, options = options, adapt = carried, heights = heights,
      observed = observed, seed = seed))
  }
  run <- rc_run(args, options, adapt = carried, heights = heights, observed = observed)
  list(out = run$out[names(args)], lposts = run$res$lposts, seed = .Random.seed)
}
calls <- lapply(seq_len(nrow(sizes)), function(q) {
  z <- sizes[q, ]
  list(z = z, args = fp_random_call(z$N, z$T, z$K, z$B,
    niter = z$niter, nsweep = z$nsweep, nburn = z$nburn
  ))
})
one <- function(q) {
  cl <- calls[[q]]
  seed <- opt$seed * 1e6 + q
  if (opt$options == 1) {
    w <- cl$z$N / 2
    ref <- opt_run(cl$args, seed, 1L, w, TRUE, path = if (opt$threads > 1) 1L else 0L, front = q)
    fast <- opt_run(cl$args, seed, opt$threads, w, TRUE, front = q)
    return(c(q = q, path = !identical(fast, ref), entry = FALSE,
      lpost = if (identical(fast$lposts, ref$lposts)) NA else which(fast$lposts != ref$lposts)[1]))
  }
  if (opt$threads > 1) {
    # Half the runs weighted, with adapting shift scales.
    w <- if (q %% 2) 1 else cl$z$N / 2
    single <- opt_run(cl$args, seed, 1L, w, q %% 2 == 0)
    many <- opt_run(cl$args, seed, opt$threads, w, q %% 2 == 0)
    return(c(q = q, path = !identical(many, single), entry = FALSE,
      lpost = if (identical(many$lposts, single$lposts)) NA else which(many$lposts != single$lposts)[1]))
  }
  if (opt$amplitude == 1) {
    w <- if (q %% 2) 1 else cl$z$N / 2
    ref <- opt_run(cl$args, seed, 1L, w, q %% 2 == 0, path = 0L)
    fast <- opt_run(cl$args, seed, 1L, w, q %% 2 == 0)
    return(c(q = q, path = !identical(fast, ref), entry = FALSE,
      lpost = if (identical(fast$lposts, ref$lposts)) NA else which(fast$lposts != ref$lposts)[1]))
  }
  ref <- fp_run(cl$args, seed = seed, path = 0L)
  fast <- fp_run(cl$args, seed = seed, path = 1L)
  entry <- fp_run(cl$args, seed = seed)
  c(q = q, path = !identical(fast, ref), entry = !identical(entry, fp_entry(ref)),
    lpost = if (identical(fast$lposts, ref$lposts)) NA else which(fast$lposts != ref$lposts)[1])
}
if (opt$dump > 0) {
  q <- opt$dump
  inputs <- opt_run(calls[[q]]$args, opt$seed * 1e6 + q, 1L, calls[[q]]$z$N / 2, TRUE, front = q)
  file <- sprintf("pathscan-run-%d.rds", q)
  saveRDS(inputs, file)
  cat("saved", file, "\n")
  quit()
}
t0 <- proc.time()[["elapsed"]]
res <- do.call(rbind, parallel::mclapply(seq_along(calls), one,
  mc.cores = opt$cores, mc.preschedule = TRUE
))
secs <- proc.time()[["elapsed"]] - t0
bad <- res[res[, "path"] | res[, "entry"], , drop = FALSE]
z <- sizes
cat(sprintf("%d runs (K >= 2: %d; niter up to %d; nsweep up to %d) in %.0f s on %d cores\n",
  nrow(res), sum(z$K >= 2), max(z$niter), max(z$nsweep), secs, opt$cores))
if (opt$threads > 1) {
  cat(sprintf("%d threads differ from one thread: %d runs\n", opt$threads, sum(res[, "path"])))
} else {
  cat(sprintf("cached path differs from the reference: %d runs; interfaceRC differs: %d runs\n",
    sum(res[, "path"]), sum(res[, "entry"])))
}
if (nrow(bad)) {
  show <- head(bad, 10)
  print(cbind(sizes[show[, "q"], ], first_lpost_difference = show[, "lpost"] - 1))
  quit(status = 1)
}
