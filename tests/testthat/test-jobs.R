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
  expect_identical(fit$settings$threads, max(1L, bexolt:::available_cores() %/% 2L))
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
