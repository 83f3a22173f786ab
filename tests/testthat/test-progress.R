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
      }
      bexolt:::say(reporter, "a verbose line")
      "done"
    }, expected = expected, auto = auto)
  }
  msgs <- testthat::capture_messages(value <- run(120, TRUE))
  expect_identical(value, "done")
  expect_match(msgs[1], "expected to take about 2.0 min .*correct from the measured iterations")
  expect_true(any(grepl("a verbose line", msgs)))
  # Short fits, or progress turned off by the caller, say nothing.
  expect_length(testthat::capture_messages(run(20, TRUE)), 0)
  expect_length(testthat::capture_messages(run(120, FALSE)), 0)
  expect_true(bexolt:::progress_auto(TRUE))
  expect_false(bexolt:::progress_auto(FALSE))
  withr::with_options(list(bexolt.progress = FALSE), expect_false(bexolt:::progress_auto(TRUE)))
})

# Feeds a plain reporter chain reports on a clock of its own: `reports` is a
# list of (seconds, amount, message); returns the lines it wrote.
replay <- function(plan, reports, search = NULL, expected = NULL) {
  now <- 0
  clock <- function() as.POSIXct(now, origin = "1970-01-01", tz = "UTC")
  if (is.null(expected)) expected <- sum(plan$rate * plan$chains * plan$niter)
  testthat::capture_messages({
    r <- bexolt:::plain_reporter(sum(plan$chains * plan$niter), expected, plan, search, clock)
    for (x in reports) {
      now <- x[[1]]
      if (is.character(x[[2]])) r$sizes(as.integer(x[[3]])) else r$p(x[[2]], message = x[[3]])
    }
  })
}

# The expected time in all and the share done that a progress line states.
line_total <- function(line) {
  m <- regmatches(line, regexec("about ([0-9.]+) (s|min) in all", line))[[1]]
  as.numeric(m[2]) * if (m[3] == "min") 60 else 1
}

test_that("the expected time follows the measured iterations, size by size", {
  # One chain, one component at 0.01 s an iteration and two at 0.04 s, as
  # the model says; the chain runs twice as slow as that.
  plan <- data.frame(K = 1:2, phase = "production", chains = 1, niter = c(2000, 2000),
    rate = c(0.01, 0.04))
  msg <- function(K, done) sprintf("K = %d, chain 1 of 1: %d of 2000 iterations", K, done)
  reports <- lapply(seq(100, 2000, by = 100), function(d) list(d * 0.02, 100, msg(1, d)))
  reports <- c(reports, lapply(seq(100, 2000, by = 100), function(d) {
    list(40 + d * 0.08, 100, msg(2, d))
  }))
  lines <- replay(plan, reports)
  expect_match(lines[1], "about 1.7 min")
  progress <- lines[-1]
  expect_gt(length(progress), 4)
  # From the first line on, the time in all is that of the run, 200 s: the
  # second size is priced at the first one's measured rate, not by
  # counting its iterations as the first one's.
  totals <- vapply(progress, line_total, numeric(1))
  expect_true(all(abs(totals / 200 - 1) < 0.05), info = paste(progress, collapse = "\n"))
  expect_match(progress[1], "\\(5% of the fit, 10 s so far, about 3.3 min in all, 3.2 min left, as measured")
})

test_that("another production run and jump chains join the estimate when they run", {
  plan <- data.frame(K = 1L, phase = c("exploration", "production"), chains = c(2, 1),
    niter = c(100, 1000), rate = c(0.05, 0.1))
  # As planned, 110 s, until a second production run of 1000 iterations.
  reports <- c(
    list(list(10, 200, "K = 1, exploration chain 2 of 2: 100 of 100 iterations")),
    lapply(1:10, function(i) list(10 + 10 * i, 100,
      sprintf("K = 1, production chain 1 of 1: %d of 1000 iterations", 100 * i))),
    list(list(120, 100, "K = 1, production chain 1 of 1: 100 of 1000 iterations"))
  )
  lines <- replay(plan, reports)
  totals <- vapply(lines[-1], line_total, numeric(1))
  expect_equal(unname(totals[1:11]), rep(110, 11), tolerance = 0.02)
  expect_equal(unname(totals[12]), 210, tolerance = 0.02)
})

test_that("an ncomp = \"auto\" search counts the sizes it runs, not those it might", {
  plan <- data.frame(K = 1:4, phase = "production", chains = 1, niter = 100,
    rate = c(0.1, 0.2, 0.3, 0.4))
  rep_of <- function(K, t0) {
    lapply(1:10, function(i) list(t0 + i * K, 10,
      sprintf("K = %d, chain 1 of 1: %d of 100 iterations", K, 10 * i)))
  }
  # Measured as the model says: 10 s for one component, 20 s for two, 30
  # for three; the search then stops.
  lines <- replay(plan, c(rep_of(1, 0), rep_of(2, 10), list(list(30, "sizes", 3)),
    rep_of(3, 30)), search = 2L)
  expect_match(lines[1], "about 30 s for 2 model sizes, and up to 1.7 min if it grows to 4")
  totals <- vapply(lines[-1], line_total, numeric(1))
  shares <- as.numeric(sub(".*\\((\\d+)% of the fit.*", "\\1", lines[-1]))
  # 30 s while two sizes are planned, 60 s once the third runs; the share
  # done never counts the fourth, so two sizes done are all of the fit.
  expect_equal(unname(totals), c(30, 30, 30, 60, 60), tolerance = 0.02)
  expect_equal(shares[1:3], c(33, 67, 100))
  expect_gt(shares[4], 67)
})

test_that("the expected run time follows the sizes, chains and cores", {
  est <- function(N = 100, T = 100, chains = 4, cores = 4, explore = NULL, sizes = 1L) {
    bexolt:::expected_seconds(N, T, 0L, sizes, chains, 1000, 1, explore, cores)
  }
  # Quadratic in the curves and linear in the points where the points
  # outweigh the cost of each evaluation, a round of chains per `cores` of
  # them.
  expect_equal(est(N = 400, T = 200) / est(N = 200, T = 200), 4, tolerance = 0.03)
  expect_equal(est(T = 400, N = 200) / est(T = 200, N = 200), 2, tolerance = 0.02)
  expect_equal(est(cores = 1) / est(), 4)
  expect_equal(est(cores = 3) / est(), 2)
  expect_gt(est(explore = list(chains = 8, niter = 250)), est())
  expect_gt(est(sizes = 1:2), 2 * est())
})
