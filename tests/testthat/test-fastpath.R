# The cached evaluation of the log posterior against the reference one: a run
# through interfacepathRC with path 0 calls likely() for every proposal, path
# 1 (and interfaceRC) the cached evaluation. Both must give the same chains,
# element by element, the same log posterior after every iteration, bit for
# bit (a difference in the last digit would rarely change a chain), and leave
# R's generator in the same state.

fp_pnormtab <- pnorm(((0:600) - 301) / 100)

# Histogram table columns: 14 heights and 15 ascending edges over [lo, hi].
# A few bins away from the start x have height 0, so that some proposals
# have a zero prior.
fp_hist <- function(lo, hi, x) {
  edge <- seq(lo, hi, length.out = 15)
  zero <- runif(14) < 0.15 & seq_len(14) != findInterval(x, edge, rightmost.closed = TRUE)
  list(height = rexp(14) * !zero, edge = edge)
}

# The 19 arguments of one random call: N curves of T points, on their own
# increasing times or (shared) all on one grid, K components (for K > 1 an
# older state inside its histograms), B ordered variance bumps. On a shared
# grid with no shift and no amplitude, times of different curves coincide,
# and interpolation meets the ends of its segments exactly.
fp_random_call <- function(N, T, K, B, shared = runif(1) < 0.5) {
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
    amp <- matrix(runif((N - 1) * K1, -0.3, 0.3), N - 1, K1)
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
        h <- fp_hist(-1, 1, amp[i, k])
        height$a[, (k - 1) * (N - 1) + i] <- h$height
        edge$a[, (k - 1) * (N - 1) + i] <- h$edge
      }
    }
    start <- c(centre, left, right, as.vector(amp), yrange * runif(1, 0.05, 0.5))
  }
  # Row-major by bin: row j, column q at j * ncol + q.
  priortab <- unlist(lapply(c(height, edge), function(m) as.vector(t(m))))

  niter <- sample(5:70, 1)
  nburn <- sample(0:niter, 1)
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
    niter = as.integer(niter), nsweep = sample(1:2, 1), nburn = as.integer(nburn),
    nbump = as.integer(B), vbumpstart = vbump, ncomp = as.integer(K),
    priorsd = runif(1, 0.2, 1), priortab = priortab, pnormtab = fp_pnormtab,
    thetachain = thetachain, shiftchain = shiftchain, vweightchain = vweightchain,
    vbumpchain = numeric(max(M * 3 * B, 1)), tunedscale = tunedscale,
    bestindex = 0L
  )
}

# A run from a fixed seed: the outputs, the log posterior after every
# iteration (not from interfaceRC, which does not report it) and the
# generator state after the run.
fp_run <- function(args, seed, path = NULL) {
  set.seed(seed)
  if (is.null(path)) {
    out <- do.call(.C, c(list(bexolt:::C_interfaceRC), args))
    return(list(out = out[names(args)], seed = .Random.seed))
  }
  extra <- list(path = as.integer(path), lposts = numeric(max(args$niter, 0) + 1))
  out <- do.call(.C, c(list(bexolt:::C_interfacepathRC), args, extra))
  list(out = out[names(args)], lposts = out$lposts, seed = .Random.seed)
}

# What interfaceRC reports of a run.
fp_entry <- function(run) run[c("out", "seed")]

test_that("the cached path gives the reference chains on random small problems", {
  set.seed(20240611)
  cases <- 300
  sizes <- data.frame(
    N = sample(2:6, cases, replace = TRUE), T = sample(2:15, cases, replace = TRUE),
    K = sample(1:3, cases, replace = TRUE), B = sample(0:2, cases, replace = TRUE)
  )
  moved <- 0
  for (q in seq_len(cases)) {
    z <- sizes[q, ]
    args <- fp_random_call(z$N, z$T, z$K, z$B)
    label <- sprintf(
      "case %d (N = %d, T = %d, K = %d, B = %d, niter = %d, nburn = %d)",
      q, z$N, z$T, z$K, z$B, args$niter, args$nburn
    )
    ref <- fp_run(args, seed = q, path = 0L)
    expect_identical(fp_run(args, seed = q, path = 1L), ref, label = label)
    expect_identical(fp_run(args, seed = q), fp_entry(ref), label = label)
    P <- (z$N + 2) * z$K + 1
    M <- max(args$niter - args$nburn, 0)
    warp <- matrix(ref$out$thetachain[seq_len(M * P)], ncol = P, byrow = TRUE)[, -P]
    if (M > 1 && any(warp[1, ] != warp[M, ])) moved <- moved + 1
  }
  # The comparison means something only if the warps went somewhere.
  expect_gt(moved, 0.8 * cases)
})

test_that("a run from a state of zero prior gives the reference chains", {
  set.seed(5)
  N <- 4L
  T <- 9L
  args <- fp_random_call(N, T, K = 2L, B = 0L)
  # Identical curves and a small noise level make the log posterior positive,
  # so the first proposal of non-zero prior density is accepted.
  args$tobs <- rep(args$tobs[seq_len(T)], N)
  args$yobs <- rep(args$yobs[seq_len(T)], N)
  yrange <- diff(range(args$yobs[seq_len(T)]))
  args$niter <- 80L
  args$nburn <- 20L
  args$thetachain <- c(args$thetachain[1:6], 0.05 * yrange, numeric(60 * 13 - 7))
  args$shiftchain <- numeric(60 * 3)
  args$vbumpchain <- 0
  # Older heights (K = 2: columns 0 of c, l, r; 0..2 of the amplitudes) all
  # 1, except the centre's bin that holds its start.
  for (j in 0:13) {
    args$priortab[1 + c(j * 2, 28 + j * 2, 56 + j * 2, 84 + j * 6 + 0:2)] <- 1
  }
  cedge <- args$priortab[169 + (0:14) * 2]
  centre <- args$thetachain[1]
  args$priortab[1 + (findInterval(centre, cedge) - 1) * 2] <- 0

  ref <- fp_run(args, seed = 9, path = 0L)
  expect_identical(fp_run(args, seed = 9, path = 1L), ref)
  expect_identical(fp_run(args, seed = 9), fp_entry(ref))
  expect_identical(ref$lposts[1], 0)
  theta <- matrix(ref$out$thetachain, ncol = 13, byrow = TRUE)
  expect_true(any(theta[, 1] != centre))
})

test_that("interfacepathRC names the path it refuses", {
  set.seed(1)
  args <- fp_random_call(N = 3, T = 5, K = 1, B = 0)
  expect_error(fp_run(args, seed = 1, path = 2L), "`path` must be 0")
})
