# ---- simulate_curves() --------------------------------------------------------

test_that("noise-free curves are the template at the true warped times", {
  sim <- with_seed(1, simulate_curves(ncurve = 5, npoint = 30, sigma = 0))
  tr <- sim$truth
  expect_equal(sum(tr$shift), 0, tolerance = 1e-15)
  expect_equal(rowSums(tr$amp), 0, tolerance = 1e-15)
  # Before the component's left end the warp is the shift alone, for the
  # last curve too (its shift is derived from the others by the library).
  early <- sim$time[, 1] + max(abs(tr$shift)) < tr$left
  expect_true(sum(early) >= 3)
  expect_equal(sim$warped[early, ] - sim$time[early, ],
    matrix(tr$shift, sum(early), 5, byrow = TRUE), tolerance = 1e-12)
  # Inside, a positive amplitude carries times later, a negative one earlier.
  mid <- which.min(abs(sim$time[, 1] - tr$centre))
  moved <- sim$warped[mid, ] - sim$time[mid, ] - tr$shift
  expect_identical(sign(moved), sign(tr$amp[1, ]))
  f <- stats::approxfun(sim$template$time, sim$template$value)
  inside <- sim$warped >= 0 & sim$warped <= 1
  expect_equal(sim$y[inside], f(sim$warped[inside]), tolerance = 1e-3)
})

test_that("given shifts and amplitudes are centred, noise has the given sd", {
  sim <- with_seed(2, simulate_curves(
    ncurve = 4, npoint = 400, shift = c(1, 2, 3, 6) / 100,
    amp = c(0.5, 0.1, 0.2, 0.4), sigma = 0.1, template = function(t) 0 * t
  ))
  expect_equal(sim$truth$shift, c(-2, -1, 0, 3) / 100)
  expect_equal(sim$truth$amp[1, ], c(0.2, -0.2, -0.1, 0.1))
  expect_equal(sd(as.vector(sim$y)), 0.1, tolerance = 0.05)
})

test_that("bad simulator arguments are refused by name", {
  cases <- list(
    list(args = list(ncurve = 1), arg = "ncurve"),
    list(args = list(npoint = 1), arg = "npoint"),
    list(args = list(npoint = 3, time = c(0, 2, 1)), arg = "time"),
    list(args = list(centre = 0.5, left = 0.6, right = 0.8), arg = "centre"),
    list(args = list(ncurve = 3, shift = c(0, 0.1)), arg = "shift"),
    list(args = list(ncurve = 3, shift = c(-0.4, 0, 0.4)), arg = "shift"),
    list(args = list(ncurve = 2, amp = c(1.5, -1.5)), arg = "amp"),
    list(args = list(ncurve = 2, amp = matrix(0, 2, 2)), arg = "amp"),
    list(args = list(sigma = -1), arg = "sigma"),
    list(args = list(template = 3), arg = "template"),
    list(args = list(template = function(t) 1), arg = "template")
  )
  for (case in cases) {
    err <- tryCatch(do.call(simulate_curves, case$args), error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, case$arg, label = paste(names(case$args), collapse = ", "))
  }
})
