# ---- split_rhat() and split_ess() ---------------------------------------------

test_that("R-hat and ESS agree with posterior's basic estimators", {
  skip_if_not_installed("posterior")
  ar1 <- function(n, phi, shift) {
    x <- numeric(n)
    for (i in 2:n) x[i] <- phi * x[i - 1] + rnorm(1)
    x + shift
  }
  cases <- list(
    list(n = 400, m = 4, phi = 0.9, shift = c(0, 0, 0, 0), label = "mixed, correlated"),
    list(n = 301, m = 2, phi = 0.5, shift = c(0, 3), label = "odd length, apart"),
    list(n = 200, m = 1, phi = -0.3, shift = 0, label = "one chain, antithetic"),
    list(n = 50, m = 3, phi = 0.99, shift = c(0, 1, 2), label = "short, sticky")
  )
  for (case in cases) {
    x <- with_seed(8, vapply(seq_len(case$m), function(j) {
      ar1(case$n, case$phi, case$shift[j])
    }, numeric(case$n)))
    expect_equal(bexolt:::split_rhat(x), posterior::rhat_basic(x), label = case$label)
    expect_equal(bexolt:::split_ess(x), suppressWarnings(posterior::ess_basic(x)),
      label = case$label)
  }
})

test_that("a parameter that never moved has no R-hat or ESS", {
  x <- matrix(0.5, 100, 2)
  expect_identical(bexolt:::split_rhat(x), NA_real_)
  expect_identical(bexolt:::split_ess(x), NA_real_)
})
