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

# ---- runs too short to judge ----------------------------------------------------

# `fit` with only the first `m` stored draws of each chain.
first_draws <- function(fit, m) {
  fit$chains <- lapply(fit$chains, function(ch) {
    for (part in c("theta", "shift", "vweight", "vbump")) ch[[part]] <- ch[[part]][seq_len(m), , drop = FALSE]
    ch$logpost <- ch$logpost[seq_len(m)]
    ch$bestindex <- which.max(ch$logpost)
    ch
  })
  fit
}

test_that("fits with too few draws to judge are not ok and say how many are needed", {
  fit <- small_fit()
  # posterior's split R-hat needs two draws per half-chain, its ESS three.
  for (m in c(1L, 2L, 3L, 4L, 5L)) {
    short <- first_draws(fit, m)
    w <- collect_warnings(bexolt:::warn_convergence(short))
    expect_match(w$messages,
      sprintf("Too few draws to judge convergence: %d stored draws? per chain; .* at least 6", m),
      all = FALSE, label = m)
    expect_true(all(w$classes == "bexolt_convergence_warning"), label = m)
    expect_false(convergence(short)$ok, label = m)
  }
  w <- collect_warnings(bexolt:::warn_convergence(first_draws(fit, 6L)))$messages
  expect_false(any(grepl("Too few draws", w)))
  expect_true(any(is.finite(convergence(first_draws(fit, 6L))$rhat)))
  # Real runs of one, two and four iterations.
  sim <- sim_fixture()
  for (n in c(1L, 2L, 4L)) {
    w <- collect_warnings(fit <- bexolt(sim, niter = n, chains = 2, cores = 1, seed = 1))
    expect_match(w$messages, "Too few draws to judge convergence", all = FALSE, label = n)
    expect_false(convergence(fit)$ok, label = n)
  }
})

test_that("chains that never moved are not ok", {
  fit <- first_draws(small_fit(), 1L)
  stuck <- fit
  stuck$chains <- lapply(fit$chains, function(ch) {
    for (part in c("theta", "shift", "vweight", "vbump")) ch[[part]] <- ch[[part]][rep(1L, 50), , drop = FALSE]
    ch$logpost <- rep(ch$logpost, 50)
    ch
  })
  stuck$chains[[2]] <- stuck$chains[[1]]
  cv <- convergence(stuck)
  expect_true(all(is.na(cv$rhat)))
  expect_false(cv$ok)
  expect_match(collect_warnings(bexolt:::warn_convergence(stuck))$messages,
    "No parameter changed value", all = FALSE)
})

test_that("chains apart after a short run or still drifting are told to run longer", {
  fit <- small_fit()
  # Two chains of independent draws around one state, then the second
  # moved 50 sds in the first centre: for good (separate modes), or along
  # the way there (still travelling), or for good but seen for only 50
  # draws.
  iid <- function(n, shift = 0) {
    with_seed(n + 7, {
      f <- fit
      for (c in 1:2) {
        ch <- fit$chains[[1]]
        for (part in c("theta", "shift", "vweight", "vbump")) {
          x <- ch[[part]][rep(1L, n), , drop = FALSE]
          ch[[part]] <- x + rnorm(length(x), 0, 1e-3)
        }
        ch$logpost <- rnorm(n, 40, 0.5)
        if (c == 2) ch$theta[, 1] <- ch$theta[, 1] + shift
        f$chains[[c]] <- ch
      }
      f
    })
  }
  n <- 4000L
  cases <- list(
    list(name = "modes", fit = iid(n, 0.05), travelling = FALSE),
    list(name = "drifting", fit = iid(n, seq(0.05, 0.15, length.out = n)), travelling = TRUE),
    list(name = "short", fit = iid(50L, 0.05), travelling = TRUE)
  )
  for (case in cases) {
    cv <- convergence(case$fit)
    expect_false(cv$ok, label = case$name)
    expect_identical(cv$chain_group, c(1L, 2L), label = case$name)
    expect_identical(cv$travelling, case$travelling, label = case$name)
    w <- collect_warnings(bexolt:::warn_convergence(case$fit))$messages
    expect_identical(any(grepl("unlikely to join", w)), !case$travelling, label = case$name)
    expect_identical(any(grepl("not yet travelled", w)), case$travelling, label = case$name)
  }
  # Runs of 10 and 20 iterations: chains that have not yet travelled.
  for (n in c(10L, 20L)) {
    w <- collect_warnings(fit <- bexolt(bexolt_curves, niter = n, cores = 2, seed = 1))$messages
    expect_false(any(grepl("unlikely to join|modes of similar height|see above", w)), label = n)
    expect_match(w, "Run longer|run longer", all = FALSE, label = n)
    expect_false(convergence(fit)$ok, label = n)
  }
})
