# The run options beyond the plain sampler: threads inside a chain, a
# weight on the log-likelihood and a progress function. Each with its
# neutral setting gives interfaceRC's chains; threads never change a draw.

# A call large enough that every kind of evaluation is split over the
# threads: at least 8000 points scored even by a one-curve change, 4(N-1)T.
opt_call <- function(K, B, N = 12L, T = 200L, niter = 24L, nsweep = 1L, nburn = 10L) {
  fp_random_call(N, T, K, B, niter = niter, nsweep = nsweep, nburn = nburn)
}

opt_run <- function(args, seed, weight = 1, threads = 1L, progress = 0L, path = 1L,
                    adaptshift = 0L, logprior = 0L, exactsum = 0L) {
  set.seed(seed)
  extra <- list(
    path = as.integer(path), lposts = numeric(max(args$niter, 0) + 1),
    weight = as.double(weight), threads = as.integer(threads), progress = as.integer(progress),
    adaptshift = as.integer(adaptshift), logprior = as.integer(logprior),
    exactsum = as.integer(exactsum)
  )
  out <- do.call(.C, c(list(bexolt:::C_interfaceoptRC), args, extra, NAOK = TRUE))
  list(out = out[names(args)], lposts = out$lposts, seed = .Random.seed)
}

test_that("every thread count gives the same chains, log posteriors and RNG state", {
  set.seed(77)
  cases <- expand.grid(K = 1:3, B = 0:2)
  cases <- cases[c(1, 2, 3, 4, 8, 9), ]
  for (q in seq_len(nrow(cases))) {
    z <- cases[q, ]
    args <- opt_call(z$K, z$B, nsweep = if (q %% 2) 1L else 2L)
    label <- sprintf("K = %d, B = %d", z$K, z$B)
    one <- opt_run(args, seed = q)
    expect_identical(fp_entry(one), fp_run(args, seed = q), label = label)
    for (threads in c(2L, 3L, 8L)) {
      expect_identical(opt_run(args, seed = q, threads = threads), one,
        label = sprintf("%s, %d threads", label, threads)
      )
    }
  }
  # The reference path is split the same way nowhere, and still agrees.
  args <- opt_call(K = 2L, B = 1L, niter = 8L, nburn = 2L)
  expect_identical(opt_run(args, seed = 5, threads = 3L), opt_run(args, seed = 5, path = 0L))
})

test_that("a weighted log-likelihood moves the chains; weight 1 is the model itself", {
  set.seed(3)
  args <- fp_random_call(4L, 10L, 2L, 1L, niter = 70L, nsweep = 1L, nburn = 40L)
  plain <- opt_run(args, seed = 8)
  expect_identical(fp_entry(plain), fp_run(args, seed = 8))
  heavy <- opt_run(args, seed = 8, weight = 2.5)
  expect_false(identical(heavy$out$thetachain, plain$out$thetachain))
  # Both paths and every thread count agree under a weight too.
  expect_identical(opt_run(args, seed = 8, weight = 2.5, path = 0L), heavy)
  expect_identical(opt_run(args, seed = 8, weight = 2.5, threads = 2L), heavy)
  # Shift scales that adapt during burn-in move the chain too, the same way
  # on both paths and every thread count.
  adapted <- opt_run(args, seed = 8, weight = 2.5, adaptshift = 1L)
  expect_false(identical(adapted$out$shiftchain, heavy$out$shiftchain))
  expect_identical(opt_run(args, seed = 8, weight = 2.5, adaptshift = 1L, path = 0L), adapted)
  expect_identical(opt_run(args, seed = 8, weight = 2.5, adaptshift = 1L, threads = 3L), adapted)
  # The start's log posterior is log(prior) + w * loglik: three weights give
  # values on one line.
  lp <- vapply(c(1, 2, 3), function(w) opt_run(args, seed = 8, weight = w)$lposts[1], 0)
  expect_equal(lp[3] - lp[2], lp[2] - lp[1], tolerance = 1e-10)
  expect_true(lp[2] != lp[1])
})

test_that("bad options are refused by name before anything runs", {
  set.seed(3)
  args <- fp_random_call(3L, 6L, 1L, 0L, niter = 5L, nburn = 0L)
  cases <- list(
    list(weight = 0, msg = "`weight` must be a finite positive number"),
    list(weight = -1, msg = "`weight` must be a finite positive number"),
    list(weight = Inf, msg = "`weight` must be a finite positive number"),
    list(weight = NaN, msg = "`weight` must be a finite positive number"),
    list(threads = 0L, msg = "`threads` must be between 1 and 1024"),
    list(threads = 2000L, msg = "`threads` must be between 1 and 1024"),
    list(progress = -1L, msg = "`progress` must be 0 or a positive count"),
    list(path = 3L, msg = "`path` must be 0"),
    list(adaptshift = 2L, msg = "`adaptshift` must be 0 or 1"),
    list(logprior = -1L, msg = "`logprior` must be 0"),
    list(exactsum = 2L, msg = "`exactsum` must be 0")
  )
  for (cs in cases) {
    o <- list(weight = 1, threads = 1L, progress = 0L, path = 1L, adaptshift = 0L, logprior = 0L,
              exactsum = 0L)
    o[names(cs)[1]] <- cs[1]
    expect_error(
      opt_run(args, 1, o$weight, o$threads, o$progress, o$path, o$adaptshift, o$logprior,
              o$exactsum),
      cs$msg,
      label = names(cs)[1]
    )
  }
})

test_that("the progress function is called on schedule instead of the console line", {
  set.seed(4)
  args <- fp_random_call(3L, 6L, 1L, 0L, niter = 450L, nburn = 100L)
  seen <- integer(0)
  bexolt:::with_progress_function(function(done) seen <<- c(seen, done), {
    printed <- utils::capture.output(res <- opt_run(args, 2, progress = 100L))
  })
  expect_identical(seen, c(100L, 200L, 300L, 400L, 450L))
  expect_identical(printed, character(0))
  expect_identical(res, opt_run(args, 2))
  # Without a progress function the console line appears every 200.
  printed <- utils::capture.output(res <- opt_run(args, 2))
  expect_identical(printed, c("progress: 200 chains.", "progress: 400 chains."))
  # A function that draws random numbers itself changes no draw of the run.
  bexolt:::with_progress_function(function(done) stats::runif(3), {
    drawing <- opt_run(args, 2, progress = 50L)
  })
  expect_identical(drawing, res)
  # An error in the function ends the run with that error, and the function is
  # cleared afterwards.
  expect_error(
    bexolt:::with_progress_function(function(done) stop("stop at ", done), opt_run(args, 2, progress = 50L)),
    "stop at 50"
  )
  expect_silent(opt_run(args, 2, progress = 50L))
})

test_that("an interrupted threaded run leaves no thread behind and the next run agrees", {
  skip_on_os("windows")
  tasks <- function() length(list.files("/proc/self/task"))
  if (!dir.exists("/proc/self/task")) skip("no /proc here")
  set.seed(6)
  args <- opt_call(K = 2L, B = 1L, niter = 60000L, nburn = 100L)
  before <- tasks()
  setTimeLimit(elapsed = 1, transient = TRUE)
  err <- tryCatch(utils::capture.output(opt_run(args, 1, threads = 4L)), error = identity)
  setTimeLimit()
  expect_s3_class(err, "error")
  expect_identical(tasks(), before)
  small <- opt_call(K = 2L, B = 1L)
  expect_identical(opt_run(small, 3, threads = 4L), opt_run(small, 3))
})
