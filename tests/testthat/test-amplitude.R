# ---- bexolt(amplitude = ) ------------------------------------------------------

# The example curves moved apart in height: an offset per curve.
offset_curves <- function() {
  sim <- sim_fixture()
  sim$y <- sweep(sim$y, 2, c(0.4, -0.3, 0.1, 0.25), `+`)
  sim
}

offset_fit <- function() {
  cached("offset_fit", function() {
    suppressWarnings(bexolt(offset_curves(), amplitude = "offset", niter = 300, nburn = 150,
      chains = 2, cores = 1, seed = 3))
  })
}

test_that("a fit with offsets scores its draws with them, and growing keeps them", {
  fit <- offset_fit()
  expect_identical(fit$model$amplitude, "offset")
  m <- fit$model
  ch <- fit$chains[[1]]
  score <- function(amplitude, K = 1L, chain = ch) {
    bexolt:::logpost_rc(m$time, m$y, m$N, m$T, K, m$B, m$priorsd,
      bexolt:::priortab_vector(fit$priors), chain$theta, chain$shift, chain$vweight,
      chain$vbump, weight = fit$settings$weight, amplitude = amplitude,
      logprior = isTRUE(m$logprior), exactsum = isTRUE(m$exactsum),
      shiftbound = bexolt:::model_shift_bound(m))
  }
  expect_identical(ch$logpost, score(1L))
  expect_true(all(ch$logpost != score(0L)))
  expect_output(print(fit), "amplitude terms: an offset per pair")
  grown <- suppressWarnings(add_component(fit, niter = 60, nburn = 30, explore = FALSE))
  expect_identical(grown$model$amplitude, "offset")
  g <- grown$chains[[1]]
  expect_identical(g$logpost, bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 2L, m$B, m$priorsd,
    bexolt:::priortab_vector(grown$priors), g$theta, g$shift, g$vweight, g$vbump,
    weight = grown$settings$weight, amplitude = 1L, logprior = isTRUE(m$logprior),
    shiftbound = bexolt:::model_shift_bound(m),
    exactsum = isTRUE(m$exactsum)))
})

test_that("the pre-alignment sees the curves centred when offsets are integrated out", {
  sim <- offset_curves()
  model <- list(y = sim$y, amplitude = "offset")
  expect_equal(colMeans(bexolt:::prealign_values(model)), rep(0, 4), tolerance = 1e-15)
  expect_identical(bexolt:::prealign_values(list(y = sim$y, amplitude = "none")), sim$y)
  expect_identical(bexolt:::prealign_values(list(y = sim$y)), sim$y)
})

test_that("an unknown amplitude is refused by name", {
  for (bad in list("scales", NA_character_, 1, c("none", "none"))) {
    err <- tryCatch(bexolt(sim_fixture(), amplitude = bad, niter = 10, nburn = 5),
      error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, "amplitude")
  }
})

# ---- amplitude = "scale" --------------------------------------------------------

# Five affine copies of one shifted bump: curve i is a_i + b_i f(t + s_i),
# with little noise, so the fit must find the offsets and log scales (as sums
# to zero: a_i - mean(a) in the values' units, log b_i - mean(log b)).
affine_curves <- function() {
  time <- seq(0, 1, length.out = 30)
  f <- function(t) exp(-((t - 0.5) / 0.12)^2)
  s <- c(-0.04, 0.03, 0, 0.02, -0.01)
  a <- c(0.5, -0.3, 0.2, 0, -0.4)
  b <- exp(c(0.3, -0.2, 0.1, -0.25, 0.05))
  y <- with_seed(5, sapply(1:5, function(i) a[i] + b[i] * f(time + s[i]) + rnorm(30, 0, 0.005)))
  list(y = y, time = time, a = a, b = b)
}

scale_fit <- function() {
  cached("scale_fit", function() {
    cv <- affine_curves()
    suppressWarnings(bexolt(cv$y, time = cv$time, amplitude = "scale", niter = 600, nburn = 300,
      chains = 2, cores = 1, seed = 4, explore = FALSE))
  })
}

test_that("curves that are affine copies of one another give back their offsets and scales", {
  cv <- affine_curves()
  fit <- scale_fit()
  d <- as.matrix(fit)
  N <- 5
  off <- colMeans(d[, sprintf("offset[%d]", 1:N)])
  ls <- colMeans(d[, sprintf("logscale[%d]", 1:N)])
  expect_lt(max(abs(off - (cv$a - mean(cv$a)))), 0.01)
  expect_lt(max(abs(ls - (log(cv$b) - mean(log(cv$b))))), 0.02)
  # The raw curves differ by far more than the noise; the transformed ones
  # by about the noise.
  expect_lt(mean(d[, "sigma"]), 0.05)
  expect_lt(max(abs(rowSums(d[, sprintf("logscale[%d]", 1:N)]))), 1e-12)
  expect_output(print(fit), "an offset and a log scale per curve")
  expect_true(all(c("offset[5]", "logscale[5]") %in% posterior::variables(fit)))
})

test_that("a fit with scales scores its draws with them, and extending continues them", {
  fit <- scale_fit()
  m <- fit$model
  ch <- fit$chains[[1]]
  score <- function(chain, offset, logscale, amplitude = 2L) {
    bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 1L, m$B, m$priorsd,
      bexolt:::priortab_vector(fit$priors), chain$theta, chain$shift, chain$vweight,
      chain$vbump, offset = offset, logscale = logscale, weight = fit$settings$weight,
      amplitude = amplitude, logprior = isTRUE(m$logprior), exactsum = isTRUE(m$exactsum),
      shiftbound = bexolt:::model_shift_bound(m))
  }
  expect_identical(ch$logpost, score(ch, ch$offset, ch$logscale))
  expect_true(all(ch$logpost != score(ch, 0 * ch$offset, 0 * ch$logscale)))
  long <- suppressWarnings(extend_fit(fit, niter = 40))
  l <- long$chains[[1]]
  M <- nrow(ch$theta)
  expect_identical(l$offset[seq_len(M), ], ch$offset)
  expect_identical(dim(l$logscale), c(M + 40L, 5L))
  expect_identical(l$logpost, score(l, l$offset, l$logscale))
  # The extension starts where the chain stopped: its first draw is one
  # sweep from the last, not a restart at the data-derived heights.
  expect_lt(max(abs(l$logscale[M + 1L, ] - ch$logscale[M, ])), 0.2)
})

test_that("a user start gives the heights, centred, and only with scales", {
  cv <- affine_curves()
  start <- list(shift = rep(0, 5), offset = cv$a + 1, logscale = log(cv$b) + 2)
  fit <- suppressWarnings(bexolt(cv$y, time = cv$time, amplitude = "scale", niter = 4,
    nburn = 0, chains = 1, cores = 1, seed = 2, explore = FALSE, start = start))
  ch <- fit$chains[[1]]
  # One sweep from the start: each free term within a few proposal scales.
  s <- fit$model$scale
  expect_lt(max(abs(ch$offset[1, ] * s - (cv$a - mean(cv$a)))), 0.05)
  expect_lt(max(abs(ch$logscale[1, ] - (log(cv$b) - mean(log(cv$b))))), 0.05)
  err <- tryCatch(bexolt(cv$y, time = cv$time, amplitude = "offset", niter = 4, nburn = 0,
    chains = 1, explore = FALSE, start = start), error = identity)
  expect_s3_class(err, "bexolt_error")
  expect_identical(err$arg, "start")
})

test_that("the criteria of a fit with scales score the values as its draws compare them", {
  fit <- scale_fit()
  m <- fit$model
  ch <- fit$chains[[1]]
  r <- nrow(ch$theta)
  y <- bexolt:::compared_values(m$y, ch$offset[r, ], ch$logscale[r, ])
  L <- bexolt:::curve_terms(m, 1L, ch$theta[r, ], ch$shift[r, ], ch$vweight[r, ],
    ch$vbump[r, ], fit$settings$weight, FALSE, y)
  one <- bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 1L, m$B, m$priorsd,
    bexolt:::priortab_vector(fit$priors), ch$theta[r, , drop = FALSE],
    ch$shift[r, , drop = FALSE], ch$vweight[r, , drop = FALSE], ch$vbump[r, , drop = FALSE],
    offset = ch$offset[r, , drop = FALSE], logscale = ch$logscale[r, , drop = FALSE],
    weight = fit$settings$weight, amplitude = 2L)
  flat <- bexolt:::logpost_rc(m$time, y, m$N, m$T, 1L, m$B, m$priorsd,
    bexolt:::priortab_vector(fit$priors), ch$theta[r, , drop = FALSE],
    ch$shift[r, , drop = FALSE], ch$vweight[r, , drop = FALSE], ch$vbump[r, , drop = FALSE],
    weight = fit$settings$weight, amplitude = 0L)
  # The log posterior of the transformed values with no height terms differs
  # from the fit's by the heights' prior alone, so the likelihood is the
  # same: the sum of the curve terms.
  prior <- sum(dnorm(ch$offset[r, -5], 0, diff(range(m$y[, -5])), log = TRUE)) +
    sum(dnorm(ch$logscale[r, -5], 0, 0.5, log = TRUE))
  expect_equal(one - prior, flat, tolerance = 1e-9)
  expect_gt(abs(sum(L)), 0)
})

test_that("curve misfits of a fit with scales compare the curves as the draws transform them", {
  fit <- scale_fit()
  raw <- bexolt:::pair_misfit(warp_times(fit, fit$model$time), fit$model$values)
  for (estimate in c("best", "mean")) {
    mis <- curve_misfit(fit, estimate = estimate)
    # Affine copies: once transformed, every curve fits the others to the
    # noise; raw, they differ by their heights.
    expect_lt(max(mis$misfit), 1e-3, label = estimate)
    expect_gt(min(apply(raw, 1L, stats::median, na.rm = TRUE)), 10 * max(mis$misfit))
  }
})
