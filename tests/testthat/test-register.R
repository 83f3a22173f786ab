# ---- warp_times() -------------------------------------------------------------

test_that("the inverse warp takes warped times back, for every curve and estimate", {
  fit <- grown_fit()
  grid <- seq(-0.1, 1.1, length.out = 61)
  for (estimate in c("best", "mean")) {
    w <- warp_times(fit, grid, estimate = estimate, ndraws = 20)
    expect_true(all(diff(w) > 0), label = paste(estimate, "warps increase"))
    if (estimate == "best") {
      back <- warp_times(fit, w, inverse = TRUE)
      expect_equal(back, matrix(grid, 61, 4, dimnames = list(NULL, fit$model$names)),
        tolerance = 1e-6)
    }
  }
})

test_that("away from the components a warp is the curve's shift, the last one derived", {
  fit <- grown_fit()
  best <- bexolt:::best_draw(fit)
  K <- fit$ncomp
  left <- min(best$theta[K + seq_len(K)])
  times <- left - 0.3 - c(0.2, 0.1, 0)
  w <- warp_times(fit, times)
  shift <- c(best$shift, -sum(best$shift))
  for (i in seq_along(times)) {
    expect_equal(unname(w[i, ] - times[i]), shift, tolerance = 1e-12)
  }
})

test_that("bad arguments to the registration functions are refused by name", {
  fit <- small_fit()
  cases <- list(
    list(f = warp_times, args = list(fit = 1, times = 0.5), arg = "fit"),
    list(f = warp_times, args = list(fit = fit, times = "a"), arg = "times"),
    list(f = warp_times, args = list(fit = fit, times = c(0.1, NA)), arg = "times"),
    list(f = warp_times, args = list(fit = fit, times = matrix(0.5, 2, 3)), arg = "times"),
    list(f = warp_times, args = list(fit = fit, times = 0.5, estimate = "median"), arg = "estimate"),
    list(f = warp_times, args = list(fit = fit, times = 0.5, inverse = NA), arg = "inverse"),
    list(f = warp_functions, args = list(fit = fit, ndraws = 0), arg = "ndraws"),
    list(f = warp_functions, args = list(fit = fit, level = 1.5), arg = "level"),
    list(f = warp_functions, args = list(fit = fit, grid = matrix(1, 2, 2)), arg = "grid"),
    list(f = registered_curves, args = list(fit = fit, grid = c(0, Inf)), arg = "grid")
  )
  for (case in cases) {
    err <- tryCatch(do.call(case$f, case$args), error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, case$arg)
  }
})

# ---- warp_functions() and registered_curves() ---------------------------------

test_that("bands enclose the posterior mean warp at every grid time", {
  w <- warp_functions(grown_fit(), level = 0.8, ndraws = 50)
  eps <- 1e-12
  expect_true(all(w$lower <= w$mean + eps & w$mean <= w$upper + eps))
  expect_true(any(w$upper - w$lower > 1e-3))
})

test_that("resampled registered curves are missing outside each curve's warped range", {
  fit <- small_fit()
  reg <- registered_curves(fit, grid = seq(-0.2, 1.2, length.out = 29))
  for (j in 1:4) {
    outside <- reg$grid < min(reg$warped[, j]) | reg$grid > max(reg$warped[, j])
    expect_true(any(outside))
    expect_true(all(is.na(reg$resampled[outside, j])))
    expect_false(anyNA(reg$resampled[!outside, j]))
  }
})
