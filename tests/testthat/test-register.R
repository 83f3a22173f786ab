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

test_that("warp_draws() holds each draw's warped times, and its mean is warp_times()'s", {
  fit <- small_fit()
  M <- nrow(fit$chains[[1]]$theta)
  w <- warp_draws(fit, ndraws = 30)
  expect_identical(dim(w), c(30L, fit$model$T, fit$model$N))
  expect_identical(dimnames(w)$curve, fit$model$names)
  # Each row is its draw's warp, as the library computes it.
  for (d in c(1L, 17L, 30L)) {
    ch <- fit$chains[[attr(w, "chain")[d]]]
    r <- attr(w, "iteration")[d]
    expect_identical(
      unname(w[d, , ]),
      bexolt:::warptimes_rc(fit$model$time, 1L, ch$theta[r, ], ch$shift[r, ])
    )
  }
  # Draws from both chains; all of them when more are asked for.
  expect_setequal(attr(w, "chain"), 1:2)
  all <- warp_draws(fit, ndraws = 1e6)
  expect_identical(dim(all)[1], 2L * M)
  expect_equal(apply(all, c(2, 3), mean), unname(warp_times(fit, fit$model$time, estimate = "mean",
    ndraws = 2L * M)), tolerance = 1e-12, ignore_attr = TRUE)
  # Other times, and back through the inverse.
  g <- c(0.2, 0.5, 0.8)
  fw <- warp_draws(fit, 5, times = g)
  expect_identical(dim(fw), c(5L, 3L, fit$model$N))
  back <- warp_draws(fit, 5, times = fw[2, , ], inverse = TRUE)
  expect_equal(back[2, , ], matrix(g, 3, fit$model$N), tolerance = 1e-8, ignore_attr = TRUE)
  for (bad in list(list(ndraws = 0), list(ndraws = 1.5), list(inverse = NA), list(times = "a"))) {
    expect_error(do.call(warp_draws, c(list(fit), bad)), sprintf("`%s`", names(bad)),
      class = "bexolt_error")
  }
})

test_that("template() averages the registered curves, with a band over the draws", {
  fit <- small_fit()
  tp <- template(fit, ndraws = 40)
  expect_named(tp, c("time", "mean", "lower", "upper", "curves"))
  inside <- !is.na(tp$mean)
  expect_gt(mean(inside), 0.8)
  expect_true(all(tp$lower[inside] <= tp$mean[inside] + 1e-12 &
    tp$mean[inside] <= tp$upper[inside] + 1e-12))
  expect_true(all(tp$curves >= 0 & tp$curves <= fit$model$N))
  # With a single draw the band is the template, and the template is the
  # mean of the registered curves of that draw.
  one <- fit
  best <- bexolt:::best_draw(fit)
  one$chains <- list(lapply(fit$chains[[best$chain]][c("theta", "shift", "vweight", "vbump",
    "logpost")], function(x) if (is.matrix(x)) x[best$row, , drop = FALSE] else x[best$row]))
  t1 <- template(one)
  reg <- registered_curves(one)
  expect_equal(t1$mean, {
    m <- rowMeans(reg$resampled, na.rm = TRUE)
    m[is.nan(m)] <- NA
    m
  })
  expect_equal(t1$lower, t1$mean)
  expect_identical(t1$curves, as.numeric(rowSums(!is.na(reg$resampled))))
  expect_error(template(fit, level = 2), "`level`", class = "bexolt_error")
  expect_error(template(fit, grid = "a"), "`grid`", class = "bexolt_error")
})
