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

test_that("the acceptance table has a rate for every block that ran and NA for the others", {
  y <- sim_fixture()$y
  fit <- suppressWarnings(bexolt(y, amplitude = "scale", niter = 200, nburn = 100, chains = 2,
    explore = FALSE, seed = 3, cores = 1))
  acc <- convergence(fit)$acceptance
  ran <- c("centre", "left", "right", "amplitude", "sigma", "walk", "whole", "curve", "height")
  expect_true(all(acc[, ran] > 0 & acc[, ran] < 1), label = "blocks that ran")
  expect_true(all(is.na(acc[, c("older", "joint", "screened")])), label = "blocks that did not run")
  # Extended, the rates are those of all stored rows; a fit made before the
  # later blocks were reported keeps NA for them.
  old <- fit
  old$chains <- lapply(old$chains, function(ch) {
    ch$accrate <- ch$accrate[seq_len(2L * fit$model$N + 5L)]
    ch
  })
  longer <- suppressWarnings(extend_fit(old, niter = 100))
  acc2 <- convergence(longer)$acceptance
  expect_true(all(is.na(acc2[, c("curve", "height", "joint")])))
  expect_true(all(acc2[, "whole"] > 0 & acc2[, "whole"] < 1))
  acc3 <- convergence(suppressWarnings(extend_fit(fit, niter = 100)))$acceptance
  expect_true(all(acc3[, ran] > 0 & acc3[, ran] < 1))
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

# ---- curves that fit far worse than the others ------------------------------------

test_that("curve_misfit() singles out a curve of another shape or height", {
  fit <- bexolt_fit
  tt <- fit$model$time[, 3]
  y3 <- bexolt:::curve_values(fit$model)[, 3]
  # The example fit's warps with curve 3's values replaced, and curve 3 and
  # 5 both replaced.
  with_values <- function(cols, values) {
    f <- fit
    for (i in seq_along(cols)) f$model$values[, cols[i]] <- values[[i]]
    f
  }
  cases <- list(
    list(name = "clean", fit = fit, odd = character(0)),
    list(name = "step", fit = with_values(3, list(as.numeric(tt > 0.5))), odd = "3"),
    list(name = "tenth", fit = with_values(3, list(0.1 * y3)), odd = "3"),
    list(name = "two", fit = with_values(c(3, 5), list(as.numeric(tt > 0.5), 0.1 * y3)),
      odd = c("3", "5"))
  )
  for (case in cases) {
    mf <- curve_misfit(case$fit)
    expect_identical(mf$curve[mf$odd], case$odd, label = case$name)
    expect_equal(sum(mf$share), 1, label = case$name)
    expect_true(all(mf$ratio[!mf$odd] < 2), label = case$name)
  }
  # The pair misfit is the likelihood's comparison: curve j's values
  # against curve k read at j's warped times.
  W <- warp_times(fit, fit$model$time)
  Y <- bexolt:::curve_values(fit$model)
  M <- bexolt:::pair_misfit(W, Y)
  expect_equal(M[2, 5], mean((Y[, 2] - approx(W[, 5], Y[, 5], W[, 2], rule = 2)$y)^2))
  # Under the example fit's offsets each pair's mean difference is left out.
  expect_identical(bexolt:::amplitude_code(fit$model), 1L)
  d <- Y[, 2] - approx(W[, 5], Y[, 5], W[, 2], rule = 2)$y
  M <- bexolt:::pair_misfit(W, Y, offset = TRUE)
  expect_equal(M[2, 5], mean((d - mean(d))^2))
  expect_equal(curve_misfit(fit)$misfit[4], median(((M + t(M)) / 2)[4, -4]))
  # Three curves leave no majority.
  three <- suppressWarnings(bexolt(bexolt_curves$y[, 1:3], bexolt_curves$time[, 1], niter = 40,
    chains = 1, explore = FALSE, seed = 1, cores = 1))
  expect_false(any(curve_misfit(three)$odd))
})

test_that("a fit with an odd curve names it and the call that leaves it out", {
  y <- bexolt_curves$y
  tt <- bexolt_curves$time[, 1]
  odd <- function(v) {
    y[, 3] <- v
    y
  }
  step <- odd(as.numeric(tt > 0.5))
  tenth <- odd(0.1 * y[, 3])
  long <- data.frame(id = rep(sprintf("c%d", 1:6), each = 40), t = rep(tt, 6), v = as.vector(step))
  cases <- list(
    list(name = "clean", call = quote(bexolt(y, tt, cores = 2, seed = 1)), msg = NA),
    list(name = "step", call = quote(bexolt(step, tt, cores = 2, seed = 1)),
      msg = "Curve 3 fits far worse than the others: its misfit is \\d+ times .* to leave it out: bexolt\\(step\\[, -3\\], tt, \\.\\.\\.\\)"),
    list(name = "tenth", call = quote(bexolt(tenth, cores = 2, seed = 1, time = tt)),
      msg = "Curve 3 fits far worse .* bexolt\\(tenth\\[, -3\\], tt, \\.\\.\\.\\)"),
    list(name = "long", call = quote(bexolt(long, columns = c("id", "t", "v"), cores = 2, seed = 1)),
      msg = "Curve 3 \\(\"c3\"\\) fits far worse .* bexolt\\(long\\[!long\\$id %in% c\\(\"c3\"\\), \\], \\.\\.\\.\\)")
  )
  for (case in cases) {
    w <- collect_warnings(fit <- eval(case$call))
    misfit <- w$messages[w$classes == "bexolt_misfit_warning"]
    if (is.na(case$msg)) {
      expect_length(misfit, 0L)
      expect_length(convergence(fit)$odd, 0L)
    } else {
      expect_match(misfit, case$msg, label = case$name)
      expect_length(misfit, 1L)
      expect_identical(convergence(fit)$odd, fit$model$names[3])
      expect_match(capture.output(print(fit)), "fits far worse than the others: curve 3",
        all = FALSE, label = case$name)
      expect_match(capture.output(print(summary(fit))), "fits far worse than the others: curve 3",
        all = FALSE, label = case$name)
    }
  }
})
