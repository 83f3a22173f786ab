# ---- plot.bexolt_fit() --------------------------------------------------------

test_that("every view draws on a file device and par() is restored", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  before <- graphics::par(c("mfrow", "mar"))
  views <- list("curves", "warps", "trace", "density", c("curves", "warps", "trace", "density"))
  for (fit in list(small_fit(), grown_fit())) {
    for (which in views) {
      expect_no_error(plot(fit, which = which, pars = c("shift[1]", "weight[1]", "c[1]")))
    }
  }
  expect_no_error(plot(grown_fit(), estimate = "mean", ndraws = 20))
  expect_identical(graphics::par(c("mfrow", "mar")), before)
  expect_error(plot(small_fit(), which = "hist"), "`which`", class = "bexolt_error")
  expect_error(plot(small_fit(), which = "trace", pars = "nope"), "`pars`", class = "bexolt_error")
  expect_gt(file.size(file), 0)
})
