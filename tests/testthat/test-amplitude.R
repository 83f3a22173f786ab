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
      logprior = isTRUE(m$logprior), exactsum = isTRUE(m$exactsum))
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
  for (bad in list("scale", NA_character_, 1, c("none", "none"))) {
    err <- tryCatch(bexolt(sim_fixture(), amplitude = bad, niter = 10, nburn = 5),
      error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, "amplitude")
  }
})
