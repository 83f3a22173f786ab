# ---- print() and summary() ----------------------------------------------------

test_that("print() and summary() describe a real fit", {
  fit <- small_fit()
  expect_output(print(fit), "4 curves x 25 points, 1 warp component, 1 variance bump")
  expect_output(print(fit), "2 chains x 200 stored draws")

  s <- summary(fit, level = 0.5)
  tb <- s$table
  expect_identical(rownames(tb), bexolt:::param_names(4, 1, 1))
  P <- ncol(fit$chains[[1]]$theta)
  sigma <- c(fit$chains[[1]]$theta[, P], fit$chains[[2]]$theta[, P])
  expect_equal(tb["sigma", "mean"], mean(sigma))
  expect_equal(unlist(tb["sigma", c("lower", "upper")], use.names = FALSE),
    unname(quantile(sigma, c(0.25, 0.75))))
  wide <- summary(fit, level = 0.9)$table
  expect_true(all(wide$lower <= tb$lower & tb$upper <= wide$upper))
  derived <- c("a[1,4]", "shift[4]", "logpost")
  expect_true(all(is.na(tb[derived, "changed"])))
  moved <- tb[setdiff(rownames(tb), derived), "changed"]
  expect_true(all(moved > 0 & moved <= 1))
  expect_output(print(s), "25%.*75%")
  expect_output(print(s), "changed: share of stored iterations")

  sub <- summary(fit, pars = c("sigma", "shift[2]"))
  expect_identical(rownames(sub$table), c("sigma", "shift[2]"))
  expect_error(summary(fit, pars = "shift[9]"), "`pars` must name", class = "bexolt_error")
  expect_error(summary(fit, level = 1), class = "bexolt_error")
})

test_that("a grown fit's derived parameters sum the others to zero", {
  fit <- grown_fit()
  d <- do.call(rbind, bexolt:::fit_draws(fit))
  for (k in 1:2) {
    amps <- d[, sprintf("a[%d,%d]", k, 1:4)]
    expect_equal(rowSums(amps), rep(0, nrow(d)), tolerance = 1e-12)
  }
  expect_equal(rowSums(d[, sprintf("shift[%d]", 1:4)]), rep(0, nrow(d)), tolerance = 1e-12)
})

# ---- conversions --------------------------------------------------------------

test_that("as.mcmc.list() keeps chains, names and iteration numbers", {
  skip_if_not_installed("coda")
  fit <- small_fit()
  mcl <- coda::as.mcmc.list(fit)
  expect_length(mcl, 2)
  expect_identical(coda::varnames(mcl), bexolt:::param_names(4, 1, 1))
  expect_equal(stats::start(mcl), fit$settings$nburn + 1)
  P <- ncol(fit$chains[[2]]$theta)
  expect_identical(as.vector(mcl[[2]][, "sigma"]), fit$chains[[2]]$theta[, P])
  expect_identical(as.vector(mcl[[1]][, "bump_right[1]"]), fit$chains[[1]]$vbump[, 3])
})

test_that("as_draws() gives posterior draws with chains and variables in place", {
  skip_if_not_installed("posterior")
  fit <- small_fit()
  d <- posterior::as_draws(fit)
  expect_s3_class(d, "draws_array")
  expect_identical(posterior::nchains(d), 2L)
  sigma <- posterior::extract_variable_matrix(d, "sigma")
  P <- ncol(fit$chains[[2]]$theta)
  expect_identical(as.vector(sigma[, 2]), fit$chains[[2]]$theta[, P])
  lp <- posterior::extract_variable_matrix(d, "logpost")
  expect_identical(as.vector(lp[, 1]), fit$chains[[1]]$logpost)
  # Every posterior conversion goes through as_draws().
  df <- posterior::as_draws_df(fit)
  expect_identical(df[["weight[1]"]], c(fit$chains[[1]]$vweight, fit$chains[[2]]$vweight))
  # summary() and posterior agree on the diagnostics.
  tb <- summary(fit)$table
  for (v in c("sigma", "shift[1]", "c[1]")) {
    x <- posterior::extract_variable_matrix(d, v)
    expect_equal(tb[v, "rhat"], posterior::rhat_basic(x), label = v)
    expect_equal(tb[v, "ess"], posterior::ess_basic(x), label = v)
  }
})
