# ---- print() and summary() ----------------------------------------------------

test_that("print() and summary() describe a real fit", {
  fit <- small_fit()
  expect_output(print(fit), "4 curves x 25 points, 1 warp component, 1 variance bump")
  expect_output(print(fit), "2 chains x 200 stored draws")
  # The curves that hop between two states are named, with their labels.
  plain <- fit
  plain$chains[[1]]$adapt$hop <- NULL
  expect_false(any(grepl("hop", utils::capture.output(print(plain)))))
  hopped <- fit
  hopped$model$names[3] <- "c"
  hopped$chains[[1]]$adapt$hop <- c(3, 0.1, 0.5, 1, -0.2, 0.3)
  expect_output(print(hopped), "curves that hop between two states of their own: 3 \\(\"c\"\\), 1\n")

  s <- summary(fit, probs = c(0.25, 0.75))
  tb <- s$table
  expect_identical(rownames(tb), bexolt:::param_names(4, 1, 1))
  P <- ncol(fit$chains[[1]]$theta)
  # The chains hold the sampler's scaled noise level; summaries give it in
  # the units of the values.
  sigma <- c(fit$chains[[1]]$theta[, P], fit$chains[[2]]$theta[, P]) * fit$model$scale
  expect_equal(tb["sigma", "mean"], mean(sigma))
  expect_equal(unlist(tb["sigma", c("q25", "q75")], use.names = FALSE),
    unname(quantile(sigma, c(0.25, 0.75))))
  # `level` is the central interval of probability level.
  expect_identical(summary(fit, level = 0.5)$table, tb)
  wide <- summary(fit)$table
  expect_true(all(wide$q5 <= tb$q25 & tb$q75 <= wide$q95))
  derived <- c("a[1,4]", "shift[4]", "logpost")
  expect_true(all(is.na(tb[derived, "changed"])))
  moved <- tb[setdiff(rownames(tb), derived), "changed"]
  expect_true(all(moved > 0 & moved <= 1))
  expect_output(print(s), "q25 +q75")
  expect_output(print(s), "rank-normalised split R-hat")
  expect_output(print(s), "changed: share of stored iterations")

  sub <- summary(fit, pars = c("sigma", "shift[2]"), probs = c(0.1, 0.5, 0.9))
  expect_identical(rownames(sub$table), c("sigma", "shift[2]"))
  expect_equal(sub$table["sigma", "q50"], median(sigma))
  expect_equal(sub$table[, c("rhat", "ess_bulk")], tb[c("sigma", "shift[2]"), c("rhat", "ess_bulk")])
})

test_that("summary() refuses unknown, unused and conflicting arguments", {
  fit <- small_fit()
  cases <- list(
    list(args = list(prob = 0.9), arg = "prob", msg = "`prob` is not used by summary\\(\\). Did you mean `probs`\\?"),
    list(args = list(interval = 0.9), arg = "interval", msg = "`interval` is not used by summary"),
    list(args = list(0.9), arg = NULL, msg = "an unnamed argument is not used"),
    list(args = list(level = 0.5, probs = 0.5), arg = "level", msg = "not both"),
    list(args = list(probs = 1.5), arg = "probs", msg = "probabilities in \\[0, 1\\]"),
    list(args = list(level = 1), arg = "level", msg = "in \\(0, 1\\)"),
    list(args = list(pars = "shift[9]"), arg = "pars", msg = "`pars` must name")
  )
  for (case in cases) {
    err <- tryCatch(do.call(summary, c(list(fit), case$args)), error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_match(conditionMessage(err), case$msg, label = case$msg)
    expect_identical(err$arg, case$arg, label = case$msg)
  }
})

test_that("a grown fit's derived parameters sum the others to zero", {
  fit <- grown_fit()
  d <- as.matrix(fit)
  for (k in 1:2) {
    amps <- d[, sprintf("a[%d,%d]", k, 1:4)]
    expect_equal(rowSums(amps), rep(0, nrow(d)), tolerance = 1e-12)
  }
  expect_equal(rowSums(d[, sprintf("shift[%d]", 1:4)]), rep(0, nrow(d)), tolerance = 1e-12)
})

# ---- draws --------------------------------------------------------------------

test_that("as.array(), as.matrix() and as.data.frame() hold every chain's draws in place", {
  fit <- grown_fit()
  P <- ncol(fit$chains[[2]]$theta)
  M <- nrow(fit$chains[[2]]$theta)
  arr <- as.array(fit)
  expect_identical(dim(arr), c(M, 2L, length(bexolt:::param_names(4, 2, 1))))
  expect_identical(dimnames(arr)$variable, bexolt:::param_names(4, 2, 1))
  # The chains hold the sampler's scaled noise level and weights; the draws
  # give them in the units of the values.
  scale <- fit$model$scale
  expect_identical(arr[, 2, "sigma"], fit$chains[[2]]$theta[, P] * scale)
  expect_identical(arr[, 1, "weight[1]"], fit$chains[[1]]$vweight[, 1] * scale)
  expect_identical(arr[, 2, "logpost"], fit$chains[[2]]$logpost)
  m <- as.matrix(fit)
  expect_identical(m[M + seq_len(M), "sigma"], fit$chains[[2]]$theta[, P] * scale)
  expect_identical(m[seq_len(M), "c[2]"], fit$chains[[1]]$theta[, 2])
  df <- as.data.frame(fit, pars = c("shift[1]", "sigma"))
  expect_identical(names(df), c("shift[1]", "sigma"))
  expect_identical(df$sigma, m[, "sigma"])
  expect_identical(unname(as.array(fit, pars = "sigma")[, , 1]), unname(arr[, , "sigma"]))
  expect_error(as.matrix(fit, pars = "nope"), "`pars` must name", class = "bexolt_error")
  expect_error(as.array(fit, par = "sigma"), "Did you mean `pars`", class = "bexolt_error")
  expect_error(as.data.frame(fit, row.names = 1:3), "`row.names`", class = "bexolt_error")
})

test_that("posterior's accessors and summaries take the fit", {
  fit <- grown_fit()
  M <- nrow(fit$chains[[1]]$theta)
  expect_identical(posterior::nchains(fit), 2L)
  expect_identical(posterior::niterations(fit), M)
  expect_identical(posterior::ndraws(fit), 2L * M)
  expect_identical(posterior::variables(fit), bexolt:::param_names(4, 2, 1))
  d <- posterior::as_draws(fit)
  expect_s3_class(d, "draws_array")
  expect_identical(posterior::variables(d), posterior::variables(fit))
  expect_identical(unname(posterior::extract_variable_matrix(d, "logpost")[, 2]),
    fit$chains[[2]]$logpost)
  df <- posterior::as_draws_df(fit)
  expect_identical(df[["weight[1]"]],
    c(fit$chains[[1]]$vweight, fit$chains[[2]]$vweight) * fit$model$scale)
  # summary(), convergence() and posterior::summarise_draws() give one R-hat.
  plain <- function(x) {
    attributes(x) <- NULL
    x
  }
  sd <- posterior::summarise_draws(fit)
  tb <- summary(fit)$table
  cv <- convergence(fit)
  for (col in c("mean", "q5", "q95", "rhat", "ess_bulk", "ess_tail")) {
    expect_equal(tb[sd$variable, col], plain(sd[[col]]), label = col)
  }
  expect_equal(unname(cv$rhat[sd$variable]), plain(sd$rhat))
  x <- posterior::extract_variable_matrix(d, "c[1]")
  expect_equal(tb["c[1]", "mcse_mean"], posterior::mcse_mean(x))
})

test_that("bayesplot's mcmc plots take the fit", {
  skip_if_not_installed("bayesplot")
  fit <- small_fit()
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  p <- bayesplot::mcmc_trace(fit, pars = c("sigma", "shift[1]"))
  expect_s3_class(p, "ggplot")
  expect_identical(sort(unique(as.character(p$data$parameter))), c("shift[1]", "sigma"))
  expect_identical(nlevels(factor(p$data$chain)), 2L)
  expect_no_error(print(p))
  expect_no_error(print(bayesplot::mcmc_intervals(fit, regex_pars = "^shift")))
  expect_no_error(print(bayesplot::mcmc_trace(fit)))
})

test_that("as.mcmc.list() keeps chains, names and iteration numbers", {
  skip_if_not_installed("coda")
  fit <- small_fit()
  mcl <- coda::as.mcmc.list(fit)
  expect_length(mcl, 2)
  expect_identical(coda::varnames(mcl), bexolt:::param_names(4, 1, 1))
  expect_equal(stats::start(mcl), fit$settings$nburn + 1)
  P <- ncol(fit$chains[[2]]$theta)
  expect_identical(as.vector(mcl[[2]][, "sigma"]), fit$chains[[2]]$theta[, P] * fit$model$scale)
  expect_identical(as.vector(mcl[[1]][, "bump_right[1]"]), fit$chains[[1]]$vbump[, 3])
})

test_that("summary() prints one table however narrow the console", {
  fit <- small_fit()
  withr::local_options(width = 40)
  out <- capture.output(print(summary(fit)))
  header <- grep("^ +mean +sd .*changed$", out)
  expect_length(header, 1L)
  # One header line, and every parameter on one line under it.
  expect_length(grep("\\bchanged\\b", out), 2L) # the header and the legend
  expect_length(grep("^sigma ", out), 1L)
})
