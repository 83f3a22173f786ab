# ---- progress through progressr ---------------------------------------------------

# Records every progress update that a fit makes, through a progressr
# handler set as the user's handler: list(step, total, message) rows.
record_progress <- function(expr) {
  rows <- list()
  recorder <- function(...) {
    progressr::make_progression_handler("record", reporter = list(
      update = function(config, state, progression, ...) {
        rows[[length(rows) + 1L]] <<- list(
          step = state$step, total = config$max_steps, message = state$message
        )
      }
    ), intrusiveness = 0, ...)
  }
  withr::local_options(list(
    progressr.handlers = list(recorder), progressr.enable_after = 0,
    bexolt.progress_every = 20L
  ))
  value <- suppressWarnings(expr)
  list(value = value, rows = rows)
}

test_that("a fit reports its iterations, with run, chain and total, however the chains run", {
  sim <- sim_fixture()
  fit <- function(cores, progress = TRUE) {
    bexolt(sim, ncomp = 2, niter = 60, nburn = 20, chains = 2, cores = cores, seed = 4,
      explore = list(chains = 3, niter = 40), progress = progress)
  }
  # Two sizes, each 3 x 40 exploration and 2 x 60 production iterations.
  total <- 2 * (3 * 40 + 2 * 60)
  runs <- list(session = function() fit(1), forked = function() fit(2))
  if (requireNamespace("future.apply", quietly = TRUE)) {
    runs$future <- function() {
      old <- future::plan(future::multisession, workers = 2)
      on.exit(future::plan(old))
      fit(1)
    }
  }
  ref <- NULL
  for (nm in names(runs)) {
    got <- record_progress(runs[[nm]]())
    steps <- vapply(got$rows, `[[`, numeric(1), "step")
    msgs <- vapply(got$rows, `[[`, character(1), "message")
    expect_identical(unique(vapply(got$rows, `[[`, numeric(1), "total")), total, label = nm)
    expect_identical(max(steps), total, label = nm)
    expect_false(is.unsorted(steps), label = nm)
    for (m in c("K = 1, exploration chain 3 of 3: 40 of 40 iterations",
                "K = 2, production chain 2 of 2: 60 of 60 iterations")) {
      expect_true(m %in% msgs, label = paste(nm, m))
    }
    # The sampler reports every 20 iterations, forked chains when polled.
    if (nm == "session") expect_true("K = 2, production chain 1 of 2: 20 of 60 iterations" %in% msgs)
    # Reporting leaves the draws alone.
    if (is.null(ref)) ref <- got$value
    expect_true(same_chains(ref, got$value), label = nm)
  }
  expect_true(same_chains(ref, suppressWarnings(fit(1, progress = FALSE))))
})

test_that("add_component() and extend_fit() report their own totals", {
  base <- small_fit()
  grown <- record_progress(add_component(base, niter = 40, nburn = 20, progress = TRUE))
  # The fit's exploration (8 chains of 100 iterations), 2 production chains of 40.
  last <- grown$rows[[length(grown$rows)]]
  expect_identical(c(last$step, last$total), c(8 * 100 + 2 * 40, 8 * 100 + 2 * 40))
  expect_match(last$message, "K = 2, production chain \\d of 2: 40 of 40 iterations")
  longer <- record_progress(extend_fit(base, niter = 30, cores = 1, progress = TRUE))
  last <- longer$rows[[length(longer$rows)]]
  expect_identical(c(last$step, last$total), c(60, 60))
  expect_match(last$message, "K = 1, extension chain 2 of 2: 30 of 30 iterations")
})

test_that("progress is off in tests and scripts unless asked, and the option sets it", {
  expect_false(bexolt:::progress_default())
  withr::local_options(bexolt.progress = TRUE)
  expect_true(bexolt:::progress_default())
  got <- record_progress(bexolt(sim_fixture(), niter = 30, nburn = 10, chains = 1,
    explore = FALSE, seed = 1))
  expect_length(got$rows, 2L)
})

test_that("an error while reporting stops the run and leaves no process behind", {
  # The reporter fails at its first report: in this session from within the
  # compiled code's callback, with forked chains while this session polls.
  fit <- small_fit()
  jobs <- lapply(1:2, function(c) {
    bexolt:::chain_job(fit$model, 1L, bexolt:::run_settings(400L, 0L, 1L),
      bexolt:::priortab_vector(fit$priors), fit$rng[[c]], "data")
  })
  failing <- list(p = function(...) stop("stopped while reporting"), verbose = FALSE)
  withr::local_options(bexolt.progress_every = 20L)
  for (cores in 1:2) {
    expect_error(bexolt:::run_jobs(jobs, cores, failing), "stopped while reporting",
      label = paste("cores =", cores))
    expect_length(parallel:::children(), 0L)
  }
})

# ---- plain lines for long fits in scripts ------------------------------------

test_that("a fit expected to be long writes plain lines unless progress was turned off", {
  run <- function(expected, auto, progress = FALSE) {
    bexolt:::with_reports(progress, FALSE, 10, function(reporter) {
      if (!is.null(reporter$p)) {
        reporter$p(4, message = "K = 1, chain 1 of 1: 4 of 10 iterations")
        reporter$p(6, message = "K = 1, chain 1 of 1: 10 of 10 iterations")
        # A second production run goes past the total: within the
        # interval it writes nothing more.
        for (i in 1:50) reporter$p(1, message = "K = 1, chain 1 of 1: again")
      }
      bexolt:::say(reporter, "a verbose line")
      "done"
    }, expected = expected, auto = auto)
  }
  msgs <- testthat::capture_messages(value <- run(120, TRUE))
  expect_identical(value, "done")
  expect_match(msgs[1], "expected to take about 2 min")
  expect_true(any(grepl("10 of 10 iterations \\(100% of the fit", msgs)))
  expect_false(any(grepl("again", msgs)))
  expect_true(any(grepl("a verbose line", msgs)))
  # Short fits, or progress turned off by the caller, say nothing.
  expect_length(testthat::capture_messages(run(20, TRUE)), 0)
  expect_length(testthat::capture_messages(run(120, FALSE)), 0)
  expect_true(bexolt:::progress_auto(TRUE))
  expect_false(bexolt:::progress_auto(FALSE))
  withr::with_options(list(bexolt.progress = FALSE), expect_false(bexolt:::progress_auto(TRUE)))
})

test_that("the expected run time follows the sizes, chains and cores", {
  est <- function(N = 100, T = 100, chains = 4, cores = 4, explore = NULL, sizes = 1L) {
    bexolt:::expected_seconds(N, T, 0L, sizes, chains, 1000, 1, explore, cores)
  }
  # Quadratic in the curves, linear in the points, a round of chains per
  # `cores` of them.
  expect_equal(est(N = 200) / est(N = 100), 4, tolerance = 0.03)
  expect_equal(est(T = 200) / est(), 2, tolerance = 0.02)
  expect_equal(est(cores = 1) / est(), 4)
  expect_equal(est(cores = 3) / est(), 2)
  expect_gt(est(explore = list(chains = 8, niter = 250)), est())
  expect_gt(est(sizes = 1:2), 2 * est())
})
