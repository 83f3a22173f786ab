# The run options beyond the plain sampler: threads inside a chain, a
# weight on the log-likelihood and a progress function. Each with its
# neutral setting gives interfaceRC's chains; threads never change a draw.

# A call large enough that every kind of evaluation is split over the
# threads: at least 8000 points scored even by a one-curve change, 4(N-1)T.
opt_call <- function(K, B, N = 12L, T = 200L, niter = 24L, nsweep = 1L, nburn = 10L) {
  fp_random_call(N, T, K, B, niter = niter, nsweep = nsweep, nburn = nburn)
}

opt_run <- function(args, seed, weight = 1, threads = 1L, progress = 0L, path = 1L,
                    adaptshift = 0L, mvsteps = 0L, mvonly = 0L, exactq = 0L,
                    freeolder = 0L, compmoves = 0L, amplitude = 0L, logprior = 0L,
                    exactsum = 0L) {
  set.seed(seed)
  options <- list(
    path = path, lposts = TRUE, weight = weight, threads = threads, progress = progress,
    adaptshift = adaptshift, mvsteps = mvsteps, mvonly = mvonly, exactq = exactq,
    freeolder = freeolder, compmoves = compmoves, amplitude = amplitude, logprior = logprior,
    exactsum = exactsum
  )
  run <- rc_run(args, options)
  a <- run$res$adapt
  list(
    out = run$out[names(args)], lposts = run$res$lposts, seed = .Random.seed,
    walk = if (mvsteps > 0 || compmoves > 0) {
      list(shiftscales = a$shift, mvcov = as.double(t(a$mvcov)), mvscale = a$mvscale,
        accrate = run$res$accrate, compscales = a$comp)
    }
  )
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

# Offsets integrated out of every pair: the two evaluation paths and every
# thread count form the same doubles, on random problems of every kind (older
# components, bumps, a weight, shared grids) and on one large enough to be
# split over the threads.
test_that("with offsets integrated out both paths and all thread counts agree", {
  set.seed(19)
  sizes <- fp_sizes(60)
  moved <- 0
  for (q in seq_len(nrow(sizes))) {
    z <- sizes[q, ]
    args <- fp_random_call(z$N, z$T, z$K, z$B, niter = z$niter, nsweep = z$nsweep, nburn = z$nburn)
    w <- if (q %% 3 == 0) 2.5 else 1
    label <- sprintf("case %d (N = %d, T = %d, K = %d, B = %d, weight %g)", q, z$N, z$T, z$K, z$B, w)
    ref <- opt_run(args, seed = q, weight = w, path = 0L, amplitude = 1L)
    expect_identical(opt_run(args, seed = q, weight = w, amplitude = 1L), ref, label = label)
    plain <- opt_run(args, seed = q, weight = w)
    if (z$N > 1 && !identical(plain$lposts, ref$lposts)) moved <- moved + 1
  }
  # The option changes the log posterior wherever there are pairs.
  expect_gt(moved, 0.8 * sum(sizes$N > 1))
  args <- opt_call(K = 2L, B = 1L)
  one <- opt_run(args, seed = 4, amplitude = 1L, adaptshift = 1L, weight = 6)
  expect_identical(opt_run(args, seed = 4, amplitude = 1L, adaptshift = 1L, weight = 6,
    threads = 3L), one)
  expect_identical(opt_run(args, seed = 4, amplitude = 1L, adaptshift = 1L, weight = 6,
    path = 0L), one)
})

# The offset of a pair is integrated out exactly: a constant added to one
# curve changes no pair's score (up to rounding), while without the option it
# does; and the score of a state is the exact integral, checked by
# quadrature over the offset for one pair of curves.
test_that("the offsets make the log posterior blind to constants added to a curve", {
  set.seed(23)
  N <- 5L
  T <- 12L
  args <- fp_random_call(N, T, 1L, 1L)
  state <- list(
    theta = matrix(c(mean(args$tobs), min(args$tobs) + 1, max(args$tobs) - 1,
      runif(N - 1, -0.3, 0.3), 0.7), 1L),
    shift = matrix(runif(N - 1, -0.05, 0.05), 1L),
    vweight = matrix(0.3, 1L, 1L), vbump = matrix(args$vbumpstart, 1L)
  )
  lp <- function(y, amplitude) {
    bexolt:::logpost_rc(args$tobs, y, N, T, 1L, 1L, 0.5, double(29L * (N + 2L)),
      state$theta, state$shift, state$vweight, state$vbump, amplitude = amplitude)
  }
  y <- args$yobs
  moved <- y
  moved[(N - 1) * T + seq_len(T)] <- moved[(N - 1) * T + seq_len(T)] + 3.7
  expect_equal(lp(moved, 1L), lp(y, 1L), tolerance = 1e-12)
  expect_gt(abs(lp(moved, 0L) - lp(y, 0L)), 1)

  # Two curves on one grid, no warp: the pair (r, m) has differences d and
  # the same variance v = sigma^2 at every time.
  tobs <- rep(seq(0, 1, length.out = 7), 2)
  y2 <- c(sin(1:7), cos(1:7) + 2)
  sigma <- 0.8
  theta <- matrix(c(0.5, 0.2, 0.8, 0, sigma), 1L)
  lp2 <- function(amplitude) {
    bexolt:::logpost_rc(tobs, y2, 2L, 7L, 1L, 0L, 0.5, double(29L * 4L), theta,
      matrix(0, 1L, 1L), matrix(0, 1L, 0L), matrix(0, 1L, 0L), amplitude = amplitude)
  }
  pairlog <- function(d) {
    log(stats::integrate(function(a) vapply(a, function(x) prod(dnorm(d, x, sigma)), 0),
      -Inf, Inf, rel.tol = 1e-12)$value)
  }
  d <- y2[1:7] - y2[8:14]
  raw <- sum(dnorm(d, 0, sigma, log = TRUE)) + sum(dnorm(-d, 0, sigma, log = TRUE))
  integrated <- pairlog(d) + pairlog(-d)
  # The log posterior averages the two ordered pairs; the prior is the same.
  expect_equal(lp2(1L) - lp2(0L), (integrated - raw) / 2, tolerance = 1e-6)
})

test_that("bad options are refused by name before anything runs", {
  set.seed(3)
  args <- fp_random_call(3L, 6L, 1L, 0L, niter = 5L, nburn = 0L)
  whole <- function(name, lo, hi) sprintf("`%s` must be a whole number from %d to %d", name, lo, hi)
  flag <- function(name) sprintf("`%s` must be TRUE or FALSE", name)
  positive <- "`weight` must be a finite positive number"
  cases <- list(
    list(weight = 0, msg = positive), list(weight = -1, msg = positive),
    list(weight = Inf, msg = positive),
    list(threads = 0L, msg = whole("threads", 1, 1024)),
    list(threads = 2000L, msg = whole("threads", 1, 1024)),
    list(threads = 1.5, msg = whole("threads", 1, 1024)),
    list(progress = -1L, msg = "`progress` must be a whole number from 0"),
    list(path = 3L, msg = whole("path", 0, 1)),
    list(adaptshift = 2L, msg = flag("adaptshift")),
    list(amplitude = 3L, msg = whole("amplitude", 0, 2)),
    list(amplitude = -1L, msg = whole("amplitude", 0, 2)),
    list(logprior = -1L, msg = flag("logprior")), list(exactsum = 2L, msg = flag("exactsum")),
    list(mvsteps = -1L, msg = whole("mvsteps", 0, 10000)),
    list(mvonly = 2L, msg = flag("mvonly")), list(compmoves = 5L, msg = whole("compmoves", 0, 4)),
    list(exactq = 3L, msg = flag("exactq")), list(freeolder = 2L, msg = flag("freeolder")),
    list(weight = NaN, msg = "`weight` must be one number or TRUE or FALSE"),
    list(threads = c(1L, 2L), msg = "`threads` must be one number or TRUE or FALSE"),
    list(thread = 2L, msg = "`thread` is not an option of a run; the options are niter, nburn"),
    list(niter = NULL, msg = "`niter` must be given")
  )
  for (cs in cases) {
    options <- cs[setdiff(names(cs), "msg")]
    label <- names(options)[1]
    if (is.null(options[[1]])) {
      expect_error(bexolt:::run_rc(
        bexolt:::rc_data(args$tobs, args$yobs, 3L, 6L, 1L, 0L, 0.5, args$priortab),
        list(vbump = double(0)), list(nburn = 0L, nsweep = 1L)
      ), cs$msg, label = label)
    } else {
      expect_error(rc_run(args, options), cs$msg, label = label)
    }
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

test_that("the random walk gives the same chains on both paths and every thread count", {
  set.seed(5)
  for (K in 1:2) {
    args <- fp_random_call(5L, 12L, K, 0L, niter = 90L, nsweep = 1L, nburn = 61L)
    label <- sprintf("K = %d", K)
    plain <- opt_run(args, seed = 9, weight = 2.5)
    walk <- opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, mvonly = 1L, exactq = 1L,
      freeolder = 1L)
    free <- opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, exactq = 1L, freeolder = 1L)
    whole <- opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, exactq = 1L, freeolder = 1L,
      compmoves = 1L)
    sides <- opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, exactq = 1L, freeolder = 1L,
      compmoves = 2L)
    moved <- opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, exactq = 1L, freeolder = 1L,
      compmoves = 3L)
    slid <- opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, exactq = 1L, freeolder = 1L,
      compmoves = 4L)
    expect_false(identical(walk$out$thetachain, plain$out$thetachain), label = label)
    expect_identical(opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, mvonly = 1L,
      exactq = 1L, freeolder = 1L, path = 0L), walk, label = label)
    expect_identical(opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, mvonly = 1L,
      exactq = 1L, freeolder = 1L, threads = 3L), walk, label = label)
    # The single-site blocks beside the walk, the older components element
    # by element: the same on both paths too.
    expect_identical(opt_run(args, seed = 9, weight = 2.5, mvsteps = 3L, exactq = 1L,
      freeolder = 1L, path = 0L), free, label = label)
    # The moves of whole components change the chains, and nothing else
    # does: both paths and every thread count agree.
    expect_false(identical(whole$out$thetachain, free$out$thetachain), label = label)
    # So do the moves of each side and the relocations.
    expect_false(identical(sides$out$thetachain, whole$out$thetachain), label = label)
    expect_false(identical(moved$out$thetachain, sides$out$thetachain), label = label)
    expect_false(identical(slid$out$thetachain, moved$out$thetachain), label = label)
    runs <- list(whole, sides, moved, slid)
    for (variant in list(list(path = 0L), list(threads = 3L))) {
      for (cm in 1:4) {
        expect_identical(do.call(opt_run, c(list(args, seed = 9, weight = 2.5, mvsteps = 3L,
          exactq = 1L, freeolder = 1L, compmoves = cm), variant)), runs[[cm]], label = label)
      }
    }
    # accrate: the walk at 2N + 4, the moves of whole components at 2N + 5
    # (N = 5).
    for (w in runs) {
      wacc <- w$walk$accrate
      expect_true(wacc[15L] > 0 && wacc[15L] < 1, label = label)
    }
    expect_length(whole$walk$compscales, 3L * K)
    for (w in runs[2:4]) {
      n <- length(w$walk$compscales) / K
      expect_true(n %in% c(5L, 7L), label = label)
      # Each side's scale adapted away from its start.
      side_scales <- matrix(w$walk$compscales, n)[4:5, ]
      expect_true(all(side_scales != log(0.1)), label = label)
    }
    expect_length(slid$walk$compscales, 7L * K)
    # The walk reports its acceptance rate and a covariance of its size; the
    # single-site blocks stopped after the warm-up, so theirs are NaN.
    acc <- walk$walk$accrate
    expect_true(acc[14L] > 0 && acc[14L] < 1, label = label)
    expect_true(is.nan(acc[15L]), label = label)
    expect_true(all(is.nan(acc[1:3])), label = label)
    d <- (5 + 2) * K + 5
    cv <- matrix(walk$walk$mvcov, d, d)
    expect_identical(cv, t(cv), label = label)
    expect_true(all(diag(cv) > 0), label = label)
  }
})

test_that("every state the walk stores lies inside the support", {
  set.seed(6)
  d <- simulate_curves(6, 30, centre = c(0.3, 0.65), left = c(0.15, 0.5), right = c(0.45, 0.8))
  fit <- suppressWarnings(bexolt(d$y, time = d$time, ncomp = 2, niter = 300, nburn = 150,
    chains = 2, explore = FALSE, cores = 1, seed = 2))
  for (ch in fit$chains) {
    th <- ch$theta
    K <- 2
    N <- 6
    for (k in 1:K) {
      expect_true(all(th[, K + k] < th[, k] & th[, k] < th[, 2 * K + k]))
      amp <- th[, 3 * K + (k - 1) * (N - 1) + seq_len(N - 1)]
      expect_true(all(abs(amp) < 1) && all(abs(rowSums(amp)) < 1))
    }
    expect_true(all(abs(ch$shift) <= 0.25))
    expect_true(all(ch$theta[, ncol(th)] > 0))
  }
})

test_that("a carried adaptation state of the wrong length or value is refused by name", {
  set.seed(3)
  args <- fp_random_call(3L, 6L, 1L, 0L, niter = 5L, nburn = 0L)
  walk <- list(mvsteps = 1L, compmoves = 1L)
  d <- 8L  # (N + 2)K + 1 + N - 1
  good <- list(shift = c(0.1, 0.1), mvcov = diag(d), mvscale = 0, comp = double(3))
  cases <- list(
    list(comp = c(0, NaN, 0), msg = "`compscales` must be finite"),
    list(comp = double(5), msg = "`start\\$adapt\\$comp` must be a numeric vector of length 3"),
    list(shift = c(0.1, -1), msg = "`shiftscales` must be finite and positive"),
    list(shift = 0.1, msg = "`start\\$adapt\\$shift` must be a numeric vector of length 2"),
    list(mvcov = matrix(c(1, 2, rep(0, d * d - 2)), d), msg = "`mvcov` must be a finite symmetric"),
    list(mvcov = diag(d - 1), msg = "`start\\$adapt\\$mvcov` must be a numeric vector of length 64"),
    list(mvscale = NULL, msg = "must carry both `mvcov` and `mvscale`, or neither"),
    list(mvscale = Inf, msg = "`mvscale` must be finite"),
    list(curve = c(1, 0, 0, 1, NaN, 1, 0, 0, 1, 0), msg = "`curvestate` must be finite"),
    list(curve = double(3), msg = "`start\\$adapt\\$curve` must be a numeric vector of length 10")
  )
  walk$curvestep <- TRUE
  good$curve <- c(1, 0, 0, 1, 0, 1, 0, 0, 1, 0)
  expect_no_error(rc_run(args, walk, adapt = good))
  for (cs in cases) {
    adapt <- good
    adapt[names(cs)[1]] <- cs[1]
    expect_error(rc_run(args, walk, adapt = adapt), cs$msg, label = names(cs)[1])
  }
})

# The sorted sums form the pair loop's log posterior in another order: the
# same value to rounding, the same draws for every thread count, and with the
# offsets of each pair the pair loop itself.
test_that("the sorted sums agree with the pair loop to rounding and never depend on threads", {
  set.seed(31)
  for (K in 1:2) {
    args <- fp_random_call(9L, 30L, K, 1L, niter = 60L, nburn = 30L)
    run <- function(...) {
      set.seed(4)
      rc_run(args, list(lposts = TRUE, weight = 4.5, mvsteps = 3L, freeolder = TRUE,
        compmoves = 1L, adaptshift = TRUE, ...))
    }
    pair <- run()
    sorted <- run(sortedsum = TRUE)
    label <- sprintf("K = %d", K)
    # Until the two chains part (a decision on the last bits), every log
    # posterior agrees to rounding.
    n <- which(pair$res$lposts != sorted$res$lposts)
    expect_true(length(n) > 0, label = label)
    same <- seq_len(min(20L, length(pair$res$lposts)))
    expect_equal(sorted$res$lposts[same], pair$res$lposts[same], tolerance = 1e-12, label = label)
    threaded <- run(sortedsum = TRUE, threads = 3L)$res
    threaded$options$threads <- 1L
    expect_identical(threaded, sorted$res, label = label)
    expect_identical(run(sortedsum = TRUE, amplitude = 1L)$res$theta,
      run(amplitude = 1L)$res$theta, label = label)
    # The reference path of the sorted sums gives the tree's values to rounding.
    ref <- run(sortedsum = TRUE, path = 0L)
    expect_equal(ref$res$lposts[same], sorted$res$lposts[same], tolerance = 1e-12, label = label)
  }
})

# The joint curve steps: off, the chains are those of a run without them
# (every test above); on, the chains move, both paths and every thread count
# agree, the sorted sums follow them to rounding, and the adaptation state
# they end with carries into a continued run, where it stays frozen.
# With an offset and a log scale per curve (amplitude 2) each curve's block
# holds them too.
test_that("the joint curve steps agree on every path and thread count and carry over", {
  set.seed(41)
  for (amplitude in c(0L, 2L)) for (K in 1:2) {
    args <- opt_call(K, 1L, N = 8L, T = 60L, niter = 70L, nburn = 40L)
    label <- sprintf("amplitude %d, K = %d", amplitude, K)
    heights <- if (amplitude == 2L) fp_heights(8L)
    # Everything a run returns but the options it ran with.
    run <- function(...) {
      set.seed(6)
      res <- rc_run(args, list(lposts = TRUE, amplitude = amplitude, ...), heights = heights)$res
      res$options <- NULL
      res
    }
    plain <- run()
    curve <- run(curvestep = TRUE)
    expect_false(identical(curve$shift, plain$shift), label = label)
    expect_identical(run(curvestep = FALSE), plain, label = label)
    expect_identical(run(curvestep = TRUE, path = 0L), curve, label = label)
    expect_identical(run(curvestep = TRUE, threads = 3L), curve, label = label)
    # With the walk, the moves of whole components and the sorted sums.
    full <- function(...) run(curvestep = TRUE, mvsteps = 2L, freeolder = TRUE, compmoves = 1L, ...)
    walked <- full()
    expect_identical(full(path = 0L), walked, label = label)
    sorted <- full(sortedsum = TRUE)
    expect_identical(full(sortedsum = TRUE, threads = 3L), sorted, label = label)
    same <- seq_len(10L)
    expect_equal(sorted$lposts[same], walked$lposts[same], tolerance = 1e-12, label = label)
    if (amplitude == 2L) {
      expect_false(identical(curve$logscale, plain$logscale), label = label)
    }
    # (N - 1) covariances of d^2 and a log scale each, adapted.
    d <- K + 1L + amplitude
    st <- matrix(curve$adapt$curve, d * d + 1L)
    expect_identical(ncol(st), 7L, label = label)
    expect_true(all(st[d * d + 1L, ] != log(2.38 / sqrt(d))), label = label)
    # A continued run without burn-in keeps the carried state as it is.
    more <- args
    more$nburn <- 0L
    set.seed(8)
    cont <- rc_run(more, list(curvestep = TRUE, amplitude = amplitude), adapt = curve$adapt,
      heights = heights)$res
    expect_identical(cont$adapt$curve, curve$adapt$curve, label = label)
  }
})

test_that("the joint component steps agree on every path and thread count and carry over", {
  set.seed(43)
  for (amplitude in c(1L, 2L)) for (K in 1:2) {
    args <- opt_call(K, 1L, N = 8L, T = 60L, niter = 70L, nburn = 40L)
    label <- sprintf("amplitude %d, K = %d", amplitude, K)
    heights <- if (amplitude == 2L) fp_heights(8L)
    run <- function(...) {
      set.seed(6)
      res <- rc_run(args, list(lposts = TRUE, amplitude = amplitude, curvestep = TRUE, ...),
        heights = heights
      )$res
      res$options <- NULL
      res
    }
    plain <- run()
    joint <- run(compjoint = TRUE)
    expect_false(identical(joint$theta, plain$theta), label = label)
    expect_null(plain$adapt$joint, label = label)
    expect_identical(run(compjoint = FALSE), plain, label = label)
    expect_identical(run(compjoint = TRUE, path = 0L), joint, label = label)
    expect_identical(run(compjoint = TRUE, threads = 3L), joint, label = label)
    full <- function(...) run(compjoint = TRUE, mvsteps = 2L, freeolder = TRUE, compmoves = 2L, ...)
    walked <- full()
    expect_identical(full(path = 0L), walked, label = label)
    if (amplitude == 2L) {
      sorted <- full(sortedsum = TRUE)
      expect_identical(full(sortedsum = TRUE, threads = 3L), sorted, label = label)
      same <- seq_len(10L)
      expect_equal(sorted$lposts[same], walked$lposts[same], tolerance = 1e-12, label = label)
    }
    # A 4 x 4 covariance and a log scale per component, adapted; a continued
    # run without burn-in keeps them as they are.
    st <- matrix(joint$adapt$joint, 17L)
    expect_identical(ncol(st), K, label = label)
    expect_true(all(st[17L, ] != log(2.38 / 2)), label = label)
    more <- args
    more$nburn <- 0L
    set.seed(8)
    cont <- rc_run(more, list(compjoint = TRUE, curvestep = TRUE, amplitude = amplitude),
      adapt = joint$adapt, heights = heights
    )$res
    expect_identical(cont$adapt$joint, joint$adapt$joint, label = label)
    # A carried state of the wrong length is refused by name.
    bad <- joint$adapt
    bad$joint <- bad$joint[-1L]
    expect_error(
      rc_run(more, list(compjoint = TRUE, curvestep = TRUE, amplitude = amplitude),
        adapt = bad, heights = heights
      ),
      "joint"
    )
  }
})

# The walk's screen starts once the walk's factor has been taken from the
# run's own states (a burn-in of 200: at iteration 150), and changes which
# proposals are evaluated, never the draws: every path and thread count
# gives the same chains, and the sorted sums too for every thread count.
test_that("the screened walk agrees on every path and thread count", {
  set.seed(47)
  for (amplitude in c(1L, 2L)) for (K in 1:2) {
    args <- opt_call(K, 1L, N = 6L, T = 30L, niter = 260L, nburn = 200L)
    label <- sprintf("amplitude %d, K = %d", amplitude, K)
    heights <- if (amplitude == 2L) fp_heights(6L)
    run <- function(...) {
      set.seed(6)
      res <- rc_run(args, list(lposts = TRUE, amplitude = amplitude, mvsteps = 4L,
        freeolder = TRUE, ...), heights = heights)$res
      res$options <- NULL
      res
    }
    plain <- run()
    screened <- run(mvscreen = TRUE)
    expect_false(identical(screened$theta, plain$theta), label = label)
    expect_identical(run(mvscreen = FALSE), plain, label = label)
    expect_identical(run(mvscreen = TRUE, path = 0L), screened, label = label)
    expect_identical(run(mvscreen = TRUE, threads = 3L), screened, label = label)
    # Until the screen starts the chains are the plain walk's.
    expect_identical(screened$lposts[1:150], plain$lposts[1:150], label = label)
    if (amplitude == 2L) {
      sorted <- run(mvscreen = TRUE, sortedsum = TRUE)
      expect_identical(run(mvscreen = TRUE, sortedsum = TRUE, threads = 3L), sorted, label = label)
    }
    # The share the screen passed follows the other rates (N = 6: 2N + 9);
    # at least the accepted ones passed.
    a <- screened$accrate
    expect_true(a[21L] > 0 && a[21L] < 1, label = label)
    expect_gte(a[21L], a[16L], label = label)
    expect_true(is.nan(plain$accrate[21L]), label = label)
  }
})

# The shifts' bound, a fraction of the time range: a quarter is the model
# itself on every kind of move; a narrower one holds every stored free shift
# inside it however the shifts move; a wider one truncates every shift's
# prior there (its normaliser, by the table, moves the log posterior by the
# same amount for each of the N shifts) and lets a run start from shifts
# beyond a quarter, which the quarter refuses.
test_that("the shifts' bound is neutral at a quarter and bounds the shifts elsewhere", {
  set.seed(53)
  moves <- list(
    single = list(), curve = list(curvestep = TRUE),
    walk = list(mvsteps = 2L, freeolder = TRUE, compmoves = 1L, adaptshift = TRUE),
    reference = list(path = 0L, logprior = TRUE), offsets = list(amplitude = 1L, threads = 3L)
  )
  for (K in 1:2) {
    args <- opt_call(K, 1L, N = 6L, T = 30L, niter = 90L, nburn = 40L)
    args$shiftchain[seq_len(5L)] <- 0
    first <- seq(0, args$ncurve - 2L) * args$npoint
    trange <- max(args$tobs[first + args$npoint]) - min(args$tobs[first + 1L])
    run <- function(mv, ...) {
      set.seed(9)
      res <- rc_run(args, c(list(lposts = TRUE), mv, list(...)))$res
      res$options <- NULL
      res
    }
    for (m in names(moves)) {
      label <- sprintf("K = %d, %s", K, m)
      plain <- run(moves[[m]])
      expect_identical(run(moves[[m]], shiftbound = 0.25), plain, label = label)
      # The plain chains carry shifts beyond a hundredth of the range.
      expect_gt(max(abs(plain$shift)), 0.01 * trange, label = label)
      narrow <- run(moves[[m]], shiftbound = 0.01)
      expect_lte(max(abs(narrow$shift)), 0.01 * trange, label = label)
      expect_false(identical(narrow$shift, plain$shift), label = label)
    }
  }

  # The log posterior of one state under two bounds: N shift factors, each
  # with the normaliser of its own truncation.
  N <- 5L
  T <- 9L
  tobs <- rep(seq(0, 2, length.out = T), N)
  y <- sin(tobs) + rep(seq_len(N), each = T) / 10
  priorsd <- 0.5
  state <- list(
    theta = matrix(c(1, 0.4, 1.6, c(0.2, -0.1, 0.3, -0.2), 0.6), 1L),
    shift = matrix(c(0.3, -0.2, 0.1, 0.05), 1L)
  )
  lp <- function(...) {
    bexolt:::logpost_rc(tobs, y, N, T, 1L, 0L, priorsd, double(29L * (N + 2L)),
      state$theta, state$shift, matrix(0, 1L, 0L), matrix(0, 1L, 0L), ...)
  }
  tab <- stats::pnorm(((0:600) - 301) / 100)
  ptab <- function(z) tab[min(max(trunc(100 * z + 301), 0), 600) + 1L]
  sds <- 2 * 0.25 * priorsd
  lognorm <- function(b) log(ptab(2 * b / sds) - ptab(-2 * b / sds))
  for (lg in c(FALSE, TRUE)) {
    expect_identical(lp(shiftbound = 0.25, logprior = lg), lp(logprior = lg))
    expect_equal(lp(shiftbound = 0.1, logprior = lg) - lp(logprior = lg),
      N * (lognorm(0.25) - lognorm(0.1)), tolerance = 1e-10)
  }

  # A start with a shift of 0.3 of the range: refused with a quarter,
  # accepted with 0.35, after which the chains keep within 0.35.
  args <- opt_call(1L, 0L, N = 5L, T = 20L)
  first <- seq(0, 3) * 20L
  tmin <- min(args$tobs[first + 1L])
  trange <- max(args$tobs[first + 20L]) - tmin
  start <- function(bound) {
    set.seed(2)
    st <- list(
      theta = c(tmin + 0.5 * trange, tmin + 0.3 * trange, tmin + 0.7 * trange, rep(0, 4), 0.5),
      shift = c(0.3, -0.1, 0, -0.1) * trange, vweight = double(0), vbump = double(0)
    )
    scales <- list(theta = c(rep(0.05 * trange, 3), rep(0.05, 4), 0.05), vbump = double(0),
      vweight = double(0))
    data <- bexolt:::rc_data(args$tobs, args$yobs, 5L, 20L, 1L, 0L, args$priorsd, args$priortab)
    bexolt:::run_rc(data, bexolt:::state_start(st, scales),
      list(niter = 40L, nburn = 0L, nsweep = 1L, shiftbound = bound))
  }
  expect_error(start(0.25), "shift 1 must lie within")
  wide <- start(0.35)
  expect_lte(max(abs(wide$shift)), 0.35 * trange)
  expect_gt(max(abs(wide$shift)), 0.25 * trange)
})

# options(bexolt.shiftbound) sets the bound of a new fit, which the fit keeps
# through an extension made under another setting; unset, a fit's chains are
# those of 0.35 given explicitly. A fit made before the bound was kept
# continues at a quarter.
test_that("a fit takes the shifts' bound from the R option and keeps it", {
  sim <- sim_fixture()
  fit <- function(bound, ...) {
    withr::local_options(bexolt.shiftbound = bound)
    suppressWarnings(bexolt(sim, niter = 40, nburn = 20, chains = 2, cores = 1, seed = 5,
      explore = FALSE, ...))
  }
  plain <- fit(NULL)
  given <- fit(0.35)
  expect_identical(plain$model$shiftbound, 0.35)
  expect_identical(lapply(given$chains, `[[`, "theta"), lapply(plain$chains, `[[`, "theta"))
  quarter <- fit(0.25)
  older <- quarter
  older$model$shiftbound <- NULL
  for (c in seq_along(older$chains)) older$chains[[c]]$options$shiftbound <- NULL
  expect_identical(lapply(suppressWarnings(extend_fit(older, niter = 20, cores = 1))$chains,
    `[[`, "theta"), lapply(suppressWarnings(extend_fit(quarter, niter = 20, cores = 1))$chains,
    `[[`, "theta"))
  wide <- fit(0.4)
  expect_identical(wide$model$shiftbound, 0.4)
  expect_identical(wide$chains[[1]]$options$shiftbound, 0.4)
  more <- withr::with_options(list(bexolt.shiftbound = 0.1),
    suppressWarnings(extend_fit(wide, niter = 20, cores = 1)))
  expect_identical(more$chains[[2]]$options$shiftbound, 0.4)
  for (bad in list(0, -0.1, 1.5, NA_real_, "a", c(0.2, 0.3))) {
    expect_error(fit(bad), "bexolt.shiftbound", label = format(bad))
  }
})

test_that("weight = \"pair\" runs the model's own chains: a quarter's bound, no curve steps", {
  # The front end's defaults for a weighted fit (the wider bound, the joint
  # curve steps) must not reach a fit of the model as it stands: its chains
  # are the library's, the same as those of the library's own settings.
  sim <- sim_fixture()
  fit <- function(...) {
    suppressWarnings(bexolt(sim, niter = 40, nburn = 20, chains = 2, cores = 1, seed = 5,
      explore = FALSE, amplitude = "none", weight = "pair", ...))
  }
  plain <- fit()
  expect_identical(plain$model$shiftbound, 0.25)
  expect_false(plain$chains[[1]]$options$curvestep)
  # The weighted default keeps its own.
  weighted <- suppressWarnings(bexolt(sim, niter = 40, nburn = 20, chains = 1, cores = 1,
    seed = 5, explore = FALSE))
  expect_identical(weighted$model$shiftbound, 0.35)
  expect_true(weighted$chains[[1]]$options$curvestep)
  old_steps <- bexolt:::curve_steps
  utils::assignInNamespace("curve_steps", function(N) FALSE, "bexolt")
  on.exit(utils::assignInNamespace("curve_steps", old_steps, "bexolt"))
  library_own <- withr::with_options(list(bexolt.shiftbound = 0.25), fit())
  expect_identical(lapply(plain$chains, `[[`, "theta"), lapply(library_own$chains, `[[`, "theta"))
})

# The hops of curves (start$adapt$hop): they change the chains from the end
# of burn-in on, every path
# and thread count gives the same ones (the sorted sums too, on every
# thread count), the run hands the table back for a continued run, and a
# table that is not rows of curves and changes is refused.
test_that("the hops of curves agree on every path and thread count", {
  set.seed(51)
  for (amplitude in c(1L, 2L)) for (K in 1:2) {
    args <- opt_call(K, 1L, N = 6L, T = 30L, niter = 80L, nburn = 40L)
    label <- sprintf("amplitude %d, K = %d", amplitude, K)
    heights <- if (amplitude == 2L) fp_heights(6L)
    hops <- c(2, 0.05, rep(0.5, K), 6, -0.03, rep(-0.3, K))
    run <- function(..., adapt = NULL) {
      set.seed(6)
      res <- rc_run(args, list(lposts = TRUE, amplitude = amplitude, curvestep = TRUE,
        weight = 3, ...), adapt = adapt, heights = heights)$res
      res$options <- NULL
      res
    }
    plain <- run()
    hopped <- run(adapt = list(hop = hops))
    expect_false(identical(hopped$theta, plain$theta), label = label)
    # The hops start with the stored draws: up to the last iteration of
    # burn-in (40: the start and 39 iterations) the chain is the one without.
    expect_identical(hopped$lposts[1:40], plain$lposts[1:40], label = label)
    expect_identical(hopped$adapt$hop, hops, label = label)
    expect_null(plain$adapt$hop, label = label)
    expect_identical(run(path = 0L, adapt = list(hop = hops)), hopped, label = label)
    expect_identical(run(threads = 3L, adapt = list(hop = hops)), hopped, label = label)
    if (amplitude == 2L) {
      sorted <- run(sortedsum = TRUE, adapt = list(hop = hops))
      expect_identical(run(sortedsum = TRUE, threads = 3L, adapt = list(hop = hops)), sorted,
        label = label)
    }
    # Their acceptance rate follows the screen's share (N = 6: 2N + 10).
    expect_true(hopped$accrate[22L] >= 0 && hopped$accrate[22L] < 1, label = label)
    expect_true(is.nan(plain$accrate[22L]), label = label)
  }
  args <- opt_call(1L, 1L, N = 6L, T = 30L, niter = 4L, nburn = 2L)
  bad <- list(
    "rows of 3" = c(2, 0.1, 0.2, 3),
    "curves 1 to 6" = c(7, 0.1, 0.2),
    "curves 1 to 6" = c(1.5, 0.1, 0.2),
    "finite numbers" = c(2, NA, 0.2)
  )
  for (i in seq_along(bad)) {
    expect_error(rc_run(args, list(weight = 3), adapt = list(hop = bad[[i]])), names(bad)[i],
      fixed = TRUE)
  }
})
