# ---- compare_fits() and ncomp = "auto" ----------------------------------------

test_that("the per-curve terms add up to the library's log-likelihood", {
  fit <- grown_fit()
  m <- fit$model
  ch <- fit$chains[[2]]
  rows <- c(1, nrow(ch$theta))
  for (offset in c(FALSE, TRUE)) {
    lp <- function(w) {
      bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 2L, m$B, m$priorsd,
        bexolt:::priortab_vector(fit$priors), ch$theta[rows, , drop = FALSE],
        ch$shift[rows, , drop = FALSE], ch$vweight[rows, , drop = FALSE],
        ch$vbump[rows, , drop = FALSE], weight = w, amplitude = as.integer(offset))
    }
    l1 <- lp(1)
    l2 <- lp(2)
    loglik <- l2 - l1
    # The difference of two log posteriors keeps only their absolute
    # precision.
    slack <- 1e-9 * pmax(1, abs(l1), abs(l2))
    for (i in seq_along(rows)) {
      r <- rows[i]
      terms <- bexolt:::curve_terms(m, 2L, ch$theta[r, ], ch$shift[r, ], ch$vweight[r, ],
        ch$vbump[r, ], 1, offset)
      expect_length(terms, m$N)
      expect_lt(abs(sum(terms) - loglik[i]), slack[i],
        label = sprintf("offset %s, row %d", offset, r))
    }
  }
})

test_that("compare_fits() orders the fits and prices each added component", {
  one <- small_fit()
  two <- grown_fit()
  tab <- compare_fits(two, one, ndraws = 20)
  expect_identical(tab$ncomp, 1:2)
  expect_identical(compare_fits(list(one, two), ndraws = 20), tab)
  m <- one$model
  expect_equal(tab$bic_price[2], (m$N + 2) * log(m$N * m$T))
  expect_equal(tab$gain_loglik[2], tab$loglik[2] - tab$loglik[1])
  expect_identical(tab$pays_bic[2], 2 * tab$gain_loglik[2] > tab$bic_price[2])
  expect_identical(tab$pays_waic[2], tab$gain_elpd[2] > 2 * tab$se_gain_elpd[2])
  expect_true(all(tab$p_waic > 0))
  expect_true(is.na(tab$pays_bic[1]) && is.na(tab$gain_elpd[1]))
})

test_that("compare_fits() refuses fits it cannot compare", {
  one <- small_fit()
  other <- one
  other$model$y <- other$model$y + 1
  cases <- list(list(one, one), list(one, other), list(one, 1))
  for (case in cases) {
    err <- tryCatch(do.call(compare_fits, case), error = identity)
    expect_s3_class(err, "bexolt_error")
  }
})

test_that("ncomp = \"auto\" keeps the last component that paid and says why it stopped", {
  fit <- suppressWarnings(bexolt(sim_fixture(), ncomp = "auto", niter = 200, nburn = 100,
    chains = 2, cores = 1, seed = 5, explore = FALSE))
  s <- fit$ncomp_search
  expect_identical(s$criterion, "bic")
  tried <- nrow(s$table)
  expect_identical(s$table$ncomp, seq_len(tried))
  paid <- s$table$pays_bic[-1]
  expect_identical(fit$ncomp, if (all(paid)) tried else which(!paid)[1])
  expect_match(s$stopped, "pays|does not pay")
  expect_output(print(fit), "ncomp = \"auto\"")
  withr::local_options(bexolt.ncomp_criterion = "aic")
  err <- tryCatch(bexolt(sim_fixture(), ncomp = "auto", niter = 20, nburn = 10),
    error = identity)
  expect_s3_class(err, "bexolt_error")
})
