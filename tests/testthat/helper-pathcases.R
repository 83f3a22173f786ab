# Random calls of the sampler for comparing its two evaluation paths (used by
# test-fastpath.R and by tools/pathscan.R, which runs many more of them).

fp_pnormtab <- pnorm(((0:600) - 301) / 100)

# Histogram table columns: 14 heights and 15 ascending edges over [lo, hi].
# A few bins away from the start x have height 0, so that some proposals
# have a zero prior.
fp_hist <- function(lo, hi, x) {
  edge <- seq(lo, hi, length.out = 15)
  zero <- runif(14) < 0.15 & seq_len(14) != findInterval(x, edge, rightmost.closed = TRUE)
  list(height = rexp(14) * !zero, edge = edge)
}

# The range of an older amplitude's histogram around its start x: all of
# [-1, 1] (as the front end clips it), wider than that (as a caller of the
# entry may build it), a narrow range, or anything between, so that joint
# moves also run along the amplitude limits.
fp_amp_range <- function(x) {
  switch(sample(4, 1),
    c(-1, 1),
    c(runif(1, -1.3, -1), runif(1, 1, 1.3)),
    c(max(-1, x - runif(1, 0.01, 0.1)), min(1, x + runif(1, 0.01, 0.1))),
    c(runif(1, -1, x), runif(1, x, 1))
  )
}

# The 19 arguments of one random call: N curves of T points, on their own
# increasing times or (shared) all on one grid, K components (for K > 1 an
# older state inside its histograms, its amplitudes small or close to the
# limits), B ordered variance bumps. On a shared grid with no shift and no
# amplitude, times of different curves coincide, and interpolation meets the
# ends of its segments exactly.
fp_random_call <- function(N, T, K, B, shared = runif(1) < 0.5,
                           niter = sample(5:70, 1), nsweep = sample(1:2, 1),
                           nburn = sample(0:niter, 1)) {
  grid <- function() cumsum(c(runif(1, -0.5, 0.5), runif(T - 1, 0.2, 1.5)))
  tobs <- if (shared) rep(grid(), N) else unlist(lapply(seq_len(N), function(j) grid()))
  yobs <- rnorm(N * T) + sin(tobs)
  first <- seq(0, max(N - 2, 0)) * T
  tmin <- min(tobs[first + 1])
  tmax <- max(tobs[first + T])
  trange <- tmax - tmin
  yfirst <- yobs[seq_len(max((N - 1) * T, 1))]
  yrange <- max(yfirst) - min(yfirst)
  vbump <- tmin + trange * (seq_len(3 * B) + runif(3 * B, -0.3, 0.3)) / (3 * B + 1)

  P <- (N + 2) * K + 1
  K1 <- K - 1
  P1 <- (N + 2) * K1 + 1
  cols <- list(c = K, l = K, r = K, a = K * (N - 1))
  height <- lapply(cols, function(n) matrix(0, 14, n))
  edge <- lapply(cols, function(n) matrix(0, 15, n))
  start <- numeric(0)
  if (K1 >= 1) {
    centre <- tmin + trange * runif(K1, 0.3, 0.7)
    left <- centre - trange * runif(K1, 0.1, 0.3)
    right <- centre + trange * runif(K1, 0.1, 0.3)
    spread <- sample(c(0.3, 0.95), 1)
    amp <- matrix(runif((N - 1) * K1, -spread, spread), N - 1, K1)
    amp <- sweep(amp, 2, pmax(1, abs(colSums(amp)) / 0.9), "/")
    w <- 0.1 * trange
    for (k in seq_len(K1)) {
      at <- c(c = centre[k], l = left[k], r = right[k])
      for (part in names(at)) {
        x <- at[[part]]
        h <- fp_hist(x - w * runif(1, 0.2, 1), x + w * runif(1, 0.2, 1), x)
        height[[part]][, k] <- h$height
        edge[[part]][, k] <- h$edge
      }
      for (i in seq_len(N - 1)) {
        lim <- fp_amp_range(amp[i, k])
        h <- fp_hist(lim[1], lim[2], amp[i, k])
        height$a[, (k - 1) * (N - 1) + i] <- h$height
        edge$a[, (k - 1) * (N - 1) + i] <- h$edge
      }
    }
    start <- c(centre, left, right, as.vector(amp), yrange * runif(1, 0.05, 0.5))
  }
  # Row-major by bin: row j, column q at j * ncol + q.
  priortab <- unlist(lapply(c(height, edge), function(m) as.vector(t(m))))

  M <- max(niter - nburn, 0)
  thetachain <- numeric(max(M * P, if (K1 >= 1) P1 else 0, 1))
  shiftchain <- numeric(max(M * (N - 1), N - 1, 1))
  vweightchain <- numeric(max(M * B, B, 1))
  tunedscale <- numeric(P)
  if (K1 >= 1) {
    thetachain[seq_len(P1)] <- start
    shiftchain[seq_len(N - 1)] <- if (shared) 0 else runif(N - 1, -0.1, 0.1) * trange
    vweightchain[seq_len(B)] <- yrange * runif(B, 0.05, 0.5)
    tunedscale[seq_len(P1)] <- c(
      trange * runif(3 * K1, 0.01, 0.1), runif((N - 1) * K1, 0.01, 0.2), 0.05 * yrange
    )
  }
  list(
    tobs = tobs, yobs = yobs, ncurve = as.integer(N), npoint = as.integer(T),
    niter = as.integer(niter), nsweep = as.integer(nsweep), nburn = as.integer(nburn),
    nbump = as.integer(B), vbumpstart = vbump, ncomp = as.integer(K),
    priorsd = runif(1, 0.2, 1), priortab = priortab, pnormtab = fp_pnormtab,
    thetachain = thetachain, shiftchain = shiftchain, vweightchain = vweightchain,
    vbumpchain = numeric(max(M * 3 * B, 1)), tunedscale = tunedscale,
    bestindex = 0L
  )
}

# A run through the library's runRC of the call `args` (interfaceRC's
# arguments, as fp_random_call() makes them) with the run options `options`
# and the adaptation state `adapt` carried in; `out` holds interfaceRC's
# outputs as .C returns them (the chains row by row in buffers of
# interfaceRC's lengths), `res` what runRC returns.
rc_run <- function(args, options = list(), adapt = NULL, progress = NULL) {
  N <- args$ncurve
  K <- args$ncomp
  B <- args$nbump
  data <- bexolt:::rc_data(args$tobs, args$yobs, N, args$npoint, K, B, args$priorsd,
    args$priortab)
  start <- list(vbump = args$vbumpstart, adapt = adapt)
  if (K > 1L) {
    P1 <- (N + 2L) * (K - 1L) + 1L
    start$older <- list(
      theta = args$thetachain[seq_len(P1)], shift = args$shiftchain[seq_len(N - 1L)],
      vweight = args$vweightchain[seq_len(B)], scale = args$tunedscale[seq_len(P1)]
    )
  }
  run <- list(niter = args$niter, nburn = args$nburn, nsweep = args$nsweep)
  res <- bexolt:::run_rc(data, start, utils::modifyList(run, options), progress)
  put <- function(buf, m) {
    v <- as.double(t(m))
    buf[seq_along(v)] <- v
    buf
  }
  out <- args
  out$thetachain <- put(args$thetachain, res$theta)
  out$shiftchain <- put(args$shiftchain, res$shift)
  out$vweightchain <- put(args$vweightchain, res$vweight)
  out$vbumpchain <- put(args$vbumpchain, res$vbump)
  if (!is.null(res$tunedscale)) out$tunedscale <- res$tunedscale
  out$bestindex <- res$bestindex
  list(out = out, res = res)
}

# A run from a fixed seed: the outputs, the log posterior after every
# iteration (not from interfaceRC, which does not report it) and the
# generator state after the run. `options` adds run options (on runRC only).
fp_run <- function(args, seed, path = NULL, options = list()) {
  set.seed(seed)
  if (is.null(path)) {
    out <- do.call(.C, c(list(bexolt:::C_interfaceRC), args))
    return(list(out = out[names(args)], seed = .Random.seed))
  }
  run <- rc_run(args, c(list(path = as.integer(path), lposts = TRUE), options))
  list(out = run$out[names(args)], lposts = run$res$lposts, seed = .Random.seed)
}

# What interfaceRC reports of a run.
fp_entry <- function(run) run[c("out", "seed")]

# The sizes of n random runs, K >= 2 in five runs of six; `long` runs take
# up to 400 iterations and 3 sweeps.
fp_sizes <- function(n, long = FALSE) {
  niter <- sample(if (long) 5:400 else 5:70, n, replace = TRUE)
  data.frame(
    N = sample(2:6, n, replace = TRUE), T = sample(2:25, n, replace = TRUE),
    K = sample(c(1L, 2L, 2L, 3L, 3L, 3L), n, replace = TRUE), B = sample(0:2, n, replace = TRUE),
    niter = niter, nsweep = sample(if (long) 1:3 else 1:2, n, replace = TRUE),
    nburn = vapply(niter, function(m) sample(0:m, 1), integer(1))
  )
}
