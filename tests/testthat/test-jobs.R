# ---- the cores and threads a run gets ---------------------------------------

test_that("defaults follow the available cores", {
  withr::local_options(mc.cores = NULL, bexolt.cores = 3)
  expect_identical(bexolt:::available_cores(), min(3L, as.integer(parallelly::availableCores())))
  if (.Platform$OS.type != "windows") {
    expect_identical(bexolt:::default_cores(), bexolt:::available_cores())
  }
})

test_that("the default threads share the cores between the chains that run at once", {
  withr::local_options(mc.cores = NULL, bexolt.cores = NULL)
  expect_identical(bexolt:::check_threads(NULL, 4L, avail = 12L), 3L)
  expect_identical(bexolt:::check_threads(NULL, 2L, avail = 12L), 4L)
  expect_identical(bexolt:::check_threads(NULL, 20L, avail = 12L), 1L)
  # The options mc.cores and bexolt.cores cap the cores.
  withr::local_options(mc.cores = 4)
  expect_identical(bexolt:::available_cores(12L), 4L)
  withr::local_options(mc.cores = NULL, bexolt.cores = 5)
  expect_identical(bexolt:::available_cores(12L), 5L)
  expect_identical(bexolt:::available_cores(3L), 3L)
  expect_identical(bexolt:::check_threads(NULL, 2L, avail = 4L), 2L)
  expect_identical(bexolt:::check_threads(2, 2L, avail = 4L), 2L)
  expect_identical(suppressMessages(bexolt:::check_threads(5, 2L, avail = 4L)), 2L)
})

test_that("threads beyond the available cores are capped, with a message", {
  cases <- list(
    list(threads = 1000, concurrent = 2L, avail = 6L, want = 3L,
      msg = "`threads` = 1000 capped at 3: 2 chains at once share this session's 6 cores"),
    list(threads = 7, concurrent = 1L, avail = 6L, want = 6L,
      msg = "capped at 6: 1 chain at once has this session's 6 cores"),
    list(threads = 2, concurrent = 20L, avail = 6L, want = 1L, msg = "capped at 1"),
    list(threads = 3, concurrent = 2L, avail = 6L, want = 3L, msg = NA)
  )
  for (case in cases) {
    run <- function() bexolt:::check_threads(case$threads, case$concurrent, avail = case$avail)
    if (is.na(case$msg)) {
      expect_no_message(n <- run())
    } else {
      expect_message(n <- run(), case$msg, class = "bexolt_threads_message")
    }
    expect_identical(n, case$want)
  }
  # bexolt() passes the message on and runs with the capped count.
  d <- check_curves_fixture()
  expect_message(
    fit <- suppressWarnings(bexolt(d$y, d$time, niter = 10, chains = 2, cores = 2, threads = 1000,
      explore = FALSE, seed = 1)),
    class = "bexolt_threads_message"
  )
  N <- ncol(d$y)
  expect_identical(fit$settings$threads, min(
    max(1L, bexolt:::available_cores() %/% 2L), bexolt:::work_threads(N * (N - 1) * length(d$time))
  ))
})

test_that("a chain gets no more threads than its work per step keeps busy", {
  withr::local_options(mc.cores = NULL, bexolt.cores = NULL)
  points <- function(N, T) N * (N - 1) * T
  cases <- list(
    # The shipped curves and small sets: one thread, whatever is asked.
    list(threads = NULL, N = 6, T = 40, want = 1L, msg = NA),
    list(threads = 1000, N = 6, T = 40, want = 1L, msg = "points a step keep at most 1 thread busy"),
    list(threads = 3, N = 24, T = 71, want = 1L, msg = "39,192 points a step keep at most 1 thread"),
    # 54 girls at 71 ages keep six threads busy, 100 curves more than the cores.
    list(threads = NULL, N = 54, T = 71, want = 4L, msg = NA),
    list(threads = 1000, N = 54, T = 71, want = 6L, msg = "capped at 6: 203,202 points a step"),
    list(threads = 1000, N = 100, T = 71, want = 12L, msg = "capped at 12: 1 chain at once has"),
    list(threads = 3, N = 32, T = 71, want = 2L, msg = "keep at most 2 threads busy")
  )
  for (case in cases) {
    run <- function() {
      bexolt:::check_threads(case$threads, 1L, avail = 12L, points = points(case$N, case$T))
    }
    if (is.na(case$msg)) {
      expect_no_message(n <- run())
    } else {
      expect_message(n <- run(), case$msg, class = "bexolt_threads_message")
    }
    expect_identical(n, case$want, info = paste(case$N, "curves,", format(case$threads)))
  }
  # bexolt() counts the points of the data it is given.
  d <- check_curves_fixture()
  expect_message(
    fit <- suppressWarnings(bexolt(d$y, d$time, niter = 10, chains = 1, threads = 8,
      explore = FALSE, seed = 1)),
    "keep at most 1 thread busy", class = "bexolt_threads_message"
  )
  expect_identical(fit$settings$threads, 1L)
})

test_that("chains beyond the cores join the first round instead of leaving cores idle", {
  cases <- list(
    list(chains = 4, cores = 3, avail = 3, want = 4L),  # all four at once
    list(chains = 5, cores = 3, avail = 3, want = 5L),
    list(chains = 7, cores = 3, avail = 3, want = 4L),  # 4 at a time: 4 + 3
    list(chains = 6, cores = 3, avail = 3, want = 3L),  # two full rounds
    list(chains = 2, cores = 3, avail = 3, want = 2L),
    list(chains = 4, cores = 2, avail = 12, want = 2L)  # `cores` chosen below the machine's
  )
  for (case in cases) {
    expect_identical(bexolt:::chains_at_once(case$chains, case$cores, case$avail), case$want,
      info = sprintf("%d chains, %d cores of %d", case$chains, case$cores, case$avail))
  }
  skip_on_os("windows")
  withr::local_options(mc.cores = NULL, bexolt.cores = NULL)
  expect_identical(bexolt:::concurrent_chains(4L, 3L, avail = 3L), 4L)
  # Four at once on three cores leave one thread a chain, and a phase that
  # runs more chains than the threads were chosen for caps each job's.
  expect_identical(bexolt:::check_threads(NULL, 4L, avail = 3L, points = 1e6), 1L)
  jobs <- lapply(1:4, function(i) list(options = list(threads = 3L)))
  expect_identical(
    vapply(bexolt:::share_threads(jobs, 4L, avail = 3L), function(j) j$options$threads, 1L),
    rep(1L, 4)
  )
  expect_identical(
    vapply(bexolt:::share_threads(jobs, 1L, avail = 3L), function(j) j$options$threads, 1L),
    rep(3L, 4)
  )
})

test_that("four chains on three cores draw what they draw one at a time", {
  skip_on_os("windows")
  d <- check_curves_fixture()
  withr::local_options(mc.cores = NULL, bexolt.cores = 3)
  fit <- function(cores, threads) {
    suppressMessages(suppressWarnings(bexolt(d$y, d$time, niter = 30, chains = 4, cores = cores,
      threads = threads, seed = 5, progress = FALSE)))
  }
  one <- fit(1, 1)
  expect_true(same_chains(one, fit(3, NULL)))
  expect_true(same_chains(one, fit(3, 3)))
  expect_true(same_chains(one, fit(4, 1)))
})

# ---- running the jobs -------------------------------------------------------

test_that("a time limit under a multisession plan stops the workers' chains", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  skip_if_not(file.exists(sprintf("/proc/%d/stat", Sys.getpid())), "needs /proc")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  pids <- unlist(lapply(
    list(future::future(Sys.getpid()), future::future(Sys.getpid())), future::value
  ))
  expect_length(unique(pids), 2L)
  cpu <- function() {
    sum(vapply(pids, function(p) {
      f <- strsplit(readLines(sprintf("/proc/%d/stat", p)), " ")[[1]]
      sum(as.numeric(f[14:15]))
    }, numeric(1))) / 100
  }
  # Chains that would run for minutes, stopped after a second.
  err <- tryCatch(
    {
      setTimeLimit(elapsed = 1, transient = TRUE)
      bexolt(bexolt_curves, niter = 1e6, chains = 2, explore = FALSE, seed = 1)
    },
    error = function(e) e
  )
  setTimeLimit()
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err), "time limit")
  # The workers are idle: a running chain would use a full CPU second.
  before <- cpu()
  Sys.sleep(1)
  expect_lt(cpu() - before, 0.3)
  # And they take the next fit.
  fit <- suppressWarnings(bexolt(bexolt_curves, niter = 20, chains = 2, explore = FALSE, seed = 1))
  expect_identical(nrow(fit$chains[[2]]$theta), 10L)
})
