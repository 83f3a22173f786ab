# The sampler through the registered .C entry: where the data say nothing
# about the warp its chains must reproduce the warp's prior, and the chains
# follow R's generator.

sampler_pnormtab <- pnorm(((0:600) - 301) / 100)

# One call of interfaceRC with K = 1 and B = 0 (no prior tables are read);
# returns the chains as matrices, one row per stored iteration, and what the
# call printed.
run_sampler <- function(tobs, yobs, N, T, niter, nburn, nsweep = 1L,
                        priorsd = 0.5) {
  K <- 1L
  P <- (N + 2) * K + 1
  M <- max(niter - nburn, 0)
  out <- NULL
  printed <- utils::capture.output(out <- .C(bexolt:::C_interfaceRC,
    tobs = as.double(tobs), yobs = as.double(yobs),
    ncurve = as.integer(N), npoint = as.integer(T),
    niter = as.integer(niter), nsweep = as.integer(nsweep),
    nburn = as.integer(nburn), nbump = 0L, vbumpstart = double(1),
    ncomp = K, priorsd = as.double(priorsd),
    priortab = double(29 * K * (N + 2)), pnormtab = sampler_pnormtab,
    thetachain = double(max(M * P, 1)), shiftchain = double(max(M * (N - 1), 1)),
    vweightchain = double(1), vbumpchain = double(1),
    tunedscale = double(P), bestindex = integer(1)
  ))
  list(
    theta = matrix(out$thetachain[seq_len(M * P)], ncol = P, byrow = TRUE),
    shift = matrix(out$shiftchain[seq_len(M * (N - 1))], ncol = N - 1, byrow = TRUE),
    tunedscale = out$tunedscale, bestindex = out$bestindex, printed = printed
  )
}

# Three curves, each constant at its own level, on T = 10 points of [0, 1].
# Interpolating a constant curve gives the constant at any time, inside or
# beyond its range, and with B = 0 the variance is sigma^2 alone, so the
# likelihood depends on sigma only: the warp's posterior is its prior.
# The value range comes from the first two curves (0 and 1), so yrange = 1.
flat_data <- function() {
  T <- 10
  list(
    tobs = rep(seq(0, 1, length.out = T), 3), yobs = rep(c(0, 1, 2), each = T),
    N = 3, T = T, tmin = 0, tmax = 1
  )
}

# Density of x1 when (x1, x2) has density exp(-(x1^2 + x2^2 + (x1 + x2)^2) /
# (2 sd^2)) on a region whose x2-section at x1 is [lo(x1), hi(x1)].
# Completing the square, x1^2 + x2^2 + (x1 + x2)^2 = 1.5 x1^2 +
# 2 (x2 + x1/2)^2, so the inner integral over x2 is a normal probability.
# Normalised and integrated to a CDF on a fine grid with integrate().
pair_marginal <- function(sd, lower, upper, lo, hi) {
  dens <- function(x) {
    s <- sd / sqrt(2)
    ifelse(lo(x) < hi(x),
      exp(-1.5 * x^2 / (2 * sd^2)) *
        (pnorm((hi(x) + x / 2) / s) - pnorm((lo(x) + x / 2) / s)),
      0
    )
  }
  z <- integrate(dens, lower, upper, rel.tol = 1e-10)$value
  grid <- seq(lower, upper, length.out = 801)
  steps <- vapply(seq_len(length(grid) - 1), function(i) {
    integrate(dens, grid[i], grid[i + 1], rel.tol = 1e-10)$value
  }, numeric(1))
  cdf <- approxfun(grid, c(0, cumsum(steps)) / z, yleft = 0, yright = 1)
  cdf
}

# Exact marginal CDFs of every warp quantity under the prior, for
# trange = 1 and the given priorsd:
# - free shifts s0, s1: the pair density with sd_s = trange * 0.25 * priorsd
#   on [-q, q]^2, q = trange / 4 (the derived shift's factor, unbounded,
#   supplies the (s0 + s1)^2 term); the derived s2 = -(s0 + s1) has the same
#   form, with its partner's section [max(-q, -q - s2), min(q, q - s2)];
# - stored amplitudes a0, a1 and the derived a2 = -(a0 + a1): the pair
#   density with sd = priorsd on the region where all three lie in [-1, 1],
#   whose law is symmetric in the three;
# - left end, centre, right end: no prior and a flat likelihood on
#   tlow < l < c < r < thigh, the order statistics of three uniforms.
prior_cdfs <- function(d, priorsd) {
  trange <- d$tmax - d$tmin
  q <- trange / 4
  sds <- trange * (0.25 * priorsd)
  shift <- pair_marginal(sds, -q, q, function(x) rep(-q, length(x)),
    function(x) rep(q, length(x)))
  shift2 <- pair_marginal(sds, -2 * q, 2 * q, function(x) pmax(-q, -q - x),
    function(x) pmin(q, q - x))
  amp <- pair_marginal(priorsd, -1, 1, function(x) pmax(-1, -1 - x),
    function(x) pmin(1, 1 - x))
  tlow <- d$tmin - 0.1 * trange
  thigh <- d$tmax + 0.1 * trange
  u <- function(x) pmin(pmax((x - tlow) / (thigh - tlow), 0), 1)
  list(
    s0 = shift, s1 = shift, s2 = shift2, a0 = amp, a1 = amp, a2 = amp,
    left = function(x) 1 - (1 - u(x))^3,
    centre = function(x) 3 * u(x)^2 - 2 * u(x)^3,
    right = function(x) u(x)^3
  )
}

# Effective sample size of a chain (coda's spectral estimate when coda is
# there, else batch means with 50 batches).
ess <- function(x) {
  if (var(x) == 0) return(0)
  if (requireNamespace("coda", quietly = TRUE)) {
    return(unname(coda::effectiveSize(x)))
  }
  b <- floor(length(x) / 50)
  means <- colMeans(matrix(x[seq_len(50 * b)], nrow = b))
  length(x) * var(x) / (b * var(means))
}

# Compares each quantity's chain with its exact marginal. For p in
# 0.1, 0.25, 0.5, 0.75, 0.9 the fraction of draws below F^-1(p), a mean of
# indicators, has standard error sqrt(p (1 - p) / ESS), ESS being that of the
# indicator chain; it must lie within 4 standard errors plus bias[name] of p
# (45 checks at 4 standard errors: about 0.3 % chance of a false alarm if
# they were independent). The KS distance must stay below
# 1.95 / sqrt(ESS) + bias[name] (Kolmogorov's 0.1 % point, ESS of the draws).
#
# `bias` is the allowance for the sampler's stationary law differing from
# the target by design: the proposal normalisers and the choice of side come
# from the 0.01-step table, read at the cell's lower edge, so a proposal
# towards a bound within a few scales is slightly too likely and the Hastings
# ratio does not correct it. For the left end, centre and right end, whose
# intervals are a fraction of their proposal scale, this pulls all three
# down: runs of 4e5 x 15 sweeps (BEXOLT_SLOW_TESTS) measure CDF excesses of
# 0.002 to 0.007, and a separate plain-R simulation of the same proposal
# rules gives 0.002 to 0.006 with the table and nothing detectable with exact
# pnorm(). The allowance is 0.01 for them, 0.005 for shifts and amplitudes,
# whose excess stays below 0.002 in the long run.
check_against_prior <- function(draws, cdfs, bias) {
  probs <- c(0.1, 0.25, 0.5, 0.75, 0.9)
  report <- list()
  for (name in names(cdfs)) {
    x <- draws[[name]]
    F <- cdfs[[name]]
    qs <- vapply(probs, function(p) {
      uniroot(function(v) F(v) - p, range(x) + c(-1, 1), tol = 1e-10)$root
    }, numeric(1))
    worst <- 0
    for (i in seq_along(probs)) {
      ind <- as.numeric(x <= qs[i])
      n_eff <- ess(ind)
      se <- sqrt(probs[i] * (1 - probs[i]) / n_eff)
      dev <- abs(mean(ind) - probs[i])
      worst <- max(worst, dev)
      expect_lt(dev, 4 * se + bias[[name]],
        label = sprintf("%s: fraction below the %g quantile (%.4f, ESS %.0f)",
          name, probs[i], mean(ind), n_eff)
      )
    }
    u <- sort(F(x))
    n <- length(u)
    ks <- max(pmax(seq_len(n) / n - u, u - (seq_len(n) - 1) / n))
    n_eff <- ess(x)
    expect_lt(ks, 1.95 / sqrt(n_eff) + bias[[name]],
      label = sprintf("%s: KS distance %.4f with ESS %.0f", name, ks, n_eff)
    )
    report[[name]] <- c(
      ess = n_eff, ks = ks, ks_tol = 1.95 / sqrt(n_eff) + bias[[name]],
      worst_quantile_dev = worst
    )
  }
  invisible(do.call(rbind, report))
}

flat_draws <- function(run) {
  list(
    s0 = run$shift[, 1], s1 = run$shift[, 2],
    s2 = -(run$shift[, 1] + run$shift[, 2]),
    a0 = run$theta[, 4], a1 = run$theta[, 5],
    a2 = -(run$theta[, 4] + run$theta[, 5]),
    left = run$theta[, 2], centre = run$theta[, 1], right = run$theta[, 3]
  )
}

test_that("with curves that carry no warp information, the warp follows its prior", {
  d <- flat_data()
  priorsd <- 0.5
  slow <- identical(Sys.getenv("BEXOLT_SLOW_TESTS"), "true")
  # 15 sweeps between stored rows: the shifts move in steps of trange/100
  # and need many sweeps per effective draw; 200 iterations of burn-in hold
  # six adaptations.
  niter <- if (slow) 400000L else 40000L
  set.seed(20240611)
  run <- run_sampler(d$tobs, d$yobs, d$N, d$T,
    niter = niter, nburn = 200L, nsweep = 15L, priorsd = priorsd
  )
  draws <- flat_draws(run)
  # the sampler's own constraints, draw by draw
  expect_true(all(abs(run$shift) <= 0.25))
  expect_true(all(abs(draws$a2) <= 1))
  expect_true(all(draws$left < draws$centre & draws$centre < draws$right))
  expect_true(all(draws$left > -0.1 & draws$right < 1.1))
  bias <- c(s0 = 0.005, s1 = 0.005, s2 = 0.005, a0 = 0.005, a1 = 0.005,
    a2 = 0.005, left = 0.01, centre = 0.01, right = 0.01)
  report <- check_against_prior(draws, prior_cdfs(d, priorsd), bias)
  if (slow) print(signif(report, 3))
})

test_that("the same seed gives the same chains, and the generator moves on", {
  d <- flat_data()
  call <- function() {
    run_sampler(d$tobs, d$yobs, d$N, d$T, niter = 300L, nburn = 100L)
  }
  set.seed(7)
  first <- call()
  after_first <- .Random.seed
  set.seed(7)
  second <- call()
  expect_identical(first, second)
  expect_identical(.Random.seed, after_first)
  third <- call()
  expect_false(identical(third$theta, first$theta))
})

test_that("the driver's schedule holds through interfaceRC", {
  d <- flat_data()
  # Without sweeps every row is the starting state built from the data
  # (centre (tmin + tmax)/2, ends at a quarter and three quarters, zero
  # amplitudes, sigma yrange/10), bestindex stays 1 on the ties, nothing is
  # drawn and the progress line comes at 200 and 400.
  set.seed(1)
  seed <- .Random.seed
  out <- run_sampler(d$tobs, d$yobs, d$N, d$T, niter = 450L, nburn = 0L, nsweep = 0L)
  expect_identical(out$printed, c("progress: 200 chains.", "progress: 400 chains."))
  start <- c(0.5, 0.25, 0.75, 0, 0, 0.1)
  expect_identical(out$theta, matrix(start, 450, 6, byrow = TRUE))
  expect_identical(out$shift, matrix(0, 450, 2))
  expect_identical(out$bestindex, 1L)
  expect_identical(out$tunedscale, c(0.125, 0.125, 0.125, 0.1, 0.1, 0.1))
  expect_identical(.Random.seed, seed)
})
