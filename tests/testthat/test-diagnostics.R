# ---- convergence() and its warnings -------------------------------------------

test_that("convergence() reports posterior's rank-normalised R-hat and bulk and tail ESS", {
  fit <- grown_fit()
  cv <- convergence(fit)
  arr <- as.array(fit)
  for (v in c("sigma", "c[2]", "shift[3]", "logpost")) {
    x <- arr[, , v]
    expect_equal(cv$rhat[[v]], posterior::rhat(x), label = v)
    expect_equal(cv$ess_bulk[[v]], posterior::ess_bulk(x), label = v)
    expect_equal(cv$ess_tail[[v]], posterior::ess_tail(x), label = v)
  }
  expect_identical(cv$ess_min, 200)
  expect_identical(cv$chain_group, rep(1L, length(fit$chains)))
  expect_identical(cv$ok, cv$mode_spread <= 15 && all(cv$rhat <= 1.01, na.rm = TRUE) &&
    all(pmin(cv$ess_bulk, cv$ess_tail) >= 200, na.rm = TRUE))
})

test_that("short chains warn of low ESS and name the worst parameters", {
  fit <- small_fit()
  # Two chains that each repeat one value a few times mix badly by design.
  sticky <- fit
  for (c in 1:2) {
    ch <- sticky$chains[[c]]
    keep <- rep(seq(1, nrow(ch$theta), by = 20), each = 20)[seq_len(nrow(ch$theta))]
    for (part in c("theta", "shift", "vweight", "vbump")) ch[[part]] <- ch[[part]][keep, , drop = FALSE]
    ch$logpost <- ch$logpost[keep]
    sticky$chains[[c]] <- ch
  }
  w <- collect_warnings(bexolt:::warn_convergence(sticky))$messages
  expect_match(w, "effective sample size is below 200 \\(100 per chain\\) for \\d+ of \\d+ parameters \\(smallest: ",
    all = FALSE)
  expect_false(convergence(sticky)$ok)
})
