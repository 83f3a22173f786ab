# ---- landmark_spread() ----------------------------------------------------------

test_that("a maximum between grid times is found at the vertex, within the window", {
  # Parabolas whose tops lie between the grid times, and an earlier, higher
  # value that only the window leaves out.
  t <- seq(0, 1, by = 0.1)
  tops <- c(0.43, 0.57, 0.61)
  y <- vapply(tops, function(c) 1 - (t - c)^2, numeric(length(t)))
  y[1, ] <- 5
  cases <- list(
    list(landmark = "max", window = c(0.2, 1), want = tops),
    list(landmark = "max", window = NULL, want = rep(0, 3)),
    list(landmark = "min", window = c(0.2, 1), want = c(1, 1, 0.2)),
    list(landmark = function(time, y) time[which.max(y[-1]) + 1], window = NULL,
      want = c(0.4, 0.6, 0.6)),
    list(landmark = c(0.1, 0.2, 0.3), window = NULL, want = c(0.1, 0.2, 0.3))
  )
  for (case in cases) {
    got <- bexolt:::curve_landmarks(t, y, case$landmark, case$window)
    expect_equal(got, case$want, tolerance = 1e-12)
  }
})

test_that("the registered landmarks are the raw ones through each curve's own warp", {
  fit <- small_fit()
  lm <- landmark_spread(fit, "max")
  raw <- bexolt:::curve_landmarks(fit$model$time, fit$model$y, "max")
  expect_equal(unname(lm$times[, "raw"]), raw)
  w <- warp_times(fit, matrix(raw, 1))
  expect_equal(unname(lm$times[, "registered"]), unname(w[1, ]))
  expect_equal(lm$spread["registered", ], c(sd = sd(w[1, ]), mad = mad(w[1, ])))
  expect_equal(lm$spread["raw", ], c(sd = sd(raw), mad = mad(raw)))
  # On these curves, made by shifts and one component, the fitted warps line
  # the first peak up better than the raw times do.
  expect_lt(lm$spread["registered", "sd"], lm$spread["raw", "sd"])
  expect_output(print(lm), "registered")
})

test_that("bad landmarks and windows are refused by name", {
  fit <- small_fit()
  cases <- list(
    list(args = list(landmark = "median"), arg = "landmark"),
    list(args = list(landmark = c(0.5, 0.5)), arg = "landmark"),
    list(args = list(landmark = function(time, y) NA), arg = "landmark"),
    list(args = list(landmark = "max", window = c(1, 0)), arg = "window"),
    list(args = list(landmark = "max", window = c(5, 6)), arg = "window"),
    list(args = list(landmark = "max", estimate = "median"), arg = "estimate")
  )
  for (case in cases) {
    err <- tryCatch(do.call(landmark_spread, c(list(fit), case$args)), error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, case$arg)
  }
})
