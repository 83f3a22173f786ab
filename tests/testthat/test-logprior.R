# The prior in log space (the `logprior` run option):
# the sum of the factors' log densities in place of the log of their
# product. Both evaluation paths and every thread count give the same
# doubles; the value is the product's wherever that does not overflow; and
# many curves on a short time range start.

lp_run <- function(args, seed, logprior = 1L, path = 1L, threads = 1L, weight = 1,
                   exactsum = 0L) {
  set.seed(seed)
  run <- rc_run(args, list(path = path, lposts = TRUE, weight = weight, threads = threads,
    logprior = logprior, exactsum = exactsum))
  list(out = run$out[names(args)], lposts = run$res$lposts, seed = .Random.seed)
}

test_that("with the log-space prior both paths give the same chains on random problems", {
  set.seed(20261224)
  sizes <- rbind(fp_sizes(80), fp_sizes(10, long = TRUE))
  for (q in seq_len(nrow(sizes))) {
    z <- sizes[q, ]
    args <- fp_random_call(z$N, z$T, z$K, z$B, niter = z$niter, nsweep = z$nsweep,
                           nburn = z$nburn)
    label <- sprintf("case %d (N = %d, T = %d, K = %d, B = %d)", q, z$N, z$T, z$K, z$B)
    w <- c(1, 2.5)[q %% 2 + 1]
    ref <- lp_run(args, seed = q, path = 0L, weight = w)
    expect_identical(lp_run(args, seed = q, path = 1L, weight = w), ref, label = label)
  }
  # Threads split the work of large problems; the draws stay the same.
  for (K in 1:3) {
    args <- fp_random_call(12L, 200L, K, K - 1L, niter = 16L, nsweep = 1L, nburn = 6L)
    one <- lp_run(args, seed = K)
    expect_identical(lp_run(args, seed = K, path = 0L), one, label = sprintf("K = %d", K))
    for (threads in c(2L, 3L)) {
      expect_identical(lp_run(args, seed = K, threads = threads), one,
                       label = sprintf("K = %d, %d threads", K, threads))
    }
  }
})

test_that("the log-space prior is the log of the product where that is finite", {
  set.seed(4)
  for (K in 1:3) {
    args <- fp_random_call(5L, 12L, K, 1L, niter = 40L, nsweep = 1L, nburn = 10L)
    prod <- lp_run(args, seed = 2, logprior = 0L)
    sum <- lp_run(args, seed = 2, logprior = 1L)
    expect_identical(prod$out, fp_run(args, seed = 2)$out)
    # The same model: the start's log posterior agrees to rounding, and so
    # does the library's log posterior of every stored row.
    expect_equal(sum$lposts[1], prod$lposts[1], tolerance = 1e-12)
    N <- 5L
    P <- (N + 2L) * K + 1L
    th <- matrix(sum$out$thetachain, ncol = P, byrow = TRUE)
    sh <- matrix(sum$out$shiftchain, ncol = N - 1L, byrow = TRUE)
    vw <- matrix(sum$out$vweightchain, ncol = 1L, byrow = TRUE)
    vb <- matrix(sum$out$vbumpchain, ncol = 3L, byrow = TRUE)
    score <- function(logprior) {
      bexolt:::logpost_rc(args$tobs, args$yobs, N, 12L, K, 1L, args$priorsd, args$priortab,
                          th, sh, vw, vb, logprior = logprior)
    }
    expect_equal(score(TRUE), score(FALSE), tolerance = 1e-12)
    expect_identical(score(TRUE)[nrow(th)], sum$lposts[length(sum$lposts)])
  }
})

test_that("hundreds of curves on [0, 1] start in log space; interfaceRC keeps its refusal", {
  set.seed(11)
  N <- 200L
  T <- 6L
  time <- seq(0, 1, length.out = T)
  y <- outer(time, seq_len(N), function(t, j) sin(2 * pi * (t - 0.002 * j))) +
    rnorm(N * T, sd = 0.05)
  d <- list(tobs = rep(time, N), yobs = as.vector(y), N = N, T = T)
  args <- fp_random_call(N, T, 1L, 0L, niter = 6L, nsweep = 1L, nburn = 2L)
  args$tobs <- d$tobs
  args$yobs <- d$yobs
  args$priorsd <- 0.5
  expect_error(fp_run(args, seed = 1), "product of the prior densities")
  expect_error(lp_run(args, seed = 1, logprior = 0L), "product of the prior densities")
  run <- lp_run(args, seed = 1, weight = N / 2)
  expect_true(all(is.finite(run$lposts)))
  expect_identical(lp_run(args, seed = 1, weight = N / 2, path = 0L), run)
  # What stays stuck in log space is still refused: no room for the noise.
  flat <- args
  flat$yobs[] <- 2
  expect_error(lp_run(flat, seed = 1), "`yobs` must vary over the first N-1")
  # A density that is zero at the start: an older component's centre outside
  # its histogram's support is a zero factor, which a continued run may move
  # off, but a prior density of zero at the data-derived start cannot.
  tiny <- args
  tiny$priorsd <- 1e-300
  expect_error(lp_run(tiny, seed = 1), "could never move")
})

test_that("the front end fits 200 and 400 curves on [0, 1] with the defaults", {
  for (N in c(200L, 400L)) {
    set.seed(N)
    time <- seq(0, 1, length.out = 5L)
    y <- outer(time, seq_len(N), function(t, j) sin(2 * pi * (t - 0.001 * (j %% 7)))) +
      rnorm(5L * N, sd = 0.05)
    fit <- suppressWarnings(bexolt(y, time, niter = 4, nburn = 2, chains = 1, cores = 1,
                                   explore = FALSE, seed = 1))
    expect_s3_class(fit, "bexolt_fit")
    expect_true(all(is.finite(fit$chains[[1]]$logpost)), label = sprintf("N = %d", N))
    expect_error(bexolt(y, time, niter = 4, nburn = 2, chains = 1, cores = 1,
                        explore = FALSE, weight = "pair"), "product of the prior densities")
  }
})

# ---- the exact pair total (the `exactsum` option) -------------------------------

test_that("the exact pair total gives the same chains on both paths and every thread count", {
  set.seed(20261225)
  sizes <- rbind(fp_sizes(60), fp_sizes(8, long = TRUE))
  for (q in seq_len(nrow(sizes))) {
    z <- sizes[q, ]
    args <- fp_random_call(z$N, z$T, z$K, z$B, niter = z$niter, nsweep = z$nsweep,
                           nburn = z$nburn)
    label <- sprintf("case %d (N = %d, T = %d, K = %d, B = %d)", q, z$N, z$T, z$K, z$B)
    lp <- q %% 2L
    ref <- lp_run(args, seed = q, path = 0L, logprior = lp, exactsum = 1L, weight = 1.5)
    expect_identical(lp_run(args, seed = q, logprior = lp, exactsum = 1L, weight = 1.5), ref,
                     label = label)
  }
  for (K in 1:2) {
    args <- fp_random_call(12L, 200L, K, 1L, niter = 16L, nsweep = 1L, nburn = 6L)
    one <- lp_run(args, seed = K, exactsum = 1L)
    expect_identical(lp_run(args, seed = K, path = 0L, exactsum = 1L), one)
    for (threads in c(2L, 3L, 8L)) {
      expect_identical(lp_run(args, seed = K, threads = threads, exactsum = 1L), one,
                       label = sprintf("K = %d, %d threads", K, threads))
    }
  }
})

test_that("the exact pair total is the pair-order total to rounding", {
  set.seed(6)
  args <- fp_random_call(7L, 15L, 2L, 1L, niter = 30L, nsweep = 1L, nburn = 10L)
  plain <- lp_run(args, seed = 3)
  exact <- lp_run(args, seed = 3, exactsum = 1L)
  expect_equal(exact$lposts[1], plain$lposts[1], tolerance = 1e-12)
  P <- (7L + 2L) * 2L + 1L
  rows <- function(x, w) matrix(x, ncol = w, byrow = TRUE)
  th <- rows(exact$out$thetachain, P)
  score <- function(e) {
    bexolt:::logpost_rc(args$tobs, args$yobs, 7L, 15L, 2L, 1L, args$priorsd, args$priortab,
                        th, rows(exact$out$shiftchain, 6L), rows(exact$out$vweightchain, 1L),
                        rows(exact$out$vbumpchain, 3L), logprior = TRUE, exactsum = e)
  }
  expect_equal(score(TRUE), score(FALSE), tolerance = 1e-12)
  expect_identical(score(TRUE)[nrow(th)], exact$lposts[length(exact$lposts)])
})
