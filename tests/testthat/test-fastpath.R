# The cached evaluation of the log posterior against the reference one: a run
# through runRC with path 0 calls likely() for every proposal, path 1 (and
# interfaceRC) the cached evaluation. Both must give the same chains,
# element by element, the same log posterior after every iteration, bit for
# bit (a difference in the last digit would rarely change a chain), and leave
# R's generator in the same state.

test_that("the cached path gives the reference chains on random problems", {
  set.seed(20240611)
  sizes <- rbind(fp_sizes(300), fp_sizes(40, long = TRUE))
  moved <- 0
  for (q in seq_len(nrow(sizes))) {
    z <- sizes[q, ]
    args <- fp_random_call(z$N, z$T, z$K, z$B,
      niter = z$niter, nsweep = z$nsweep, nburn = z$nburn
    )
    label <- sprintf(
      "case %d (N = %d, T = %d, K = %d, B = %d, niter = %d, nsweep = %d, nburn = %d)",
      q, z$N, z$T, z$K, z$B, z$niter, z$nsweep, z$nburn
    )
    ref <- fp_run(args, seed = q, path = 0L)
    expect_identical(fp_run(args, seed = q, path = 1L), ref, label = label)
    expect_identical(fp_run(args, seed = q), fp_entry(ref), label = label)
    P <- (z$N + 2) * z$K + 1
    M <- max(z$niter - z$nburn, 0)
    warp <- matrix(ref$out$thetachain[seq_len(M * P)], ncol = P, byrow = TRUE)[, -P]
    if (M > 1 && any(warp[1, ] != warp[M, ])) moved <- moved + 1
  }
  # The comparison means something only if the warps went somewhere.
  expect_gt(moved, 0.8 * nrow(sizes))
})

# The joint step on each curve's shift and amplitudes changes one curve at a
# time, as the single-site steps do: the cached path must follow it to the
# bit, also on the wide histograms where the older amplitudes meet their
# limits.
test_that("the cached path gives the reference chains under the joint curve steps", {
  set.seed(20270103)
  sizes <- fp_sizes(80)
  curve <- list(curvestep = TRUE)
  moved <- 0
  for (q in seq_len(nrow(sizes))) {
    z <- sizes[q, ]
    args <- fp_random_call(z$N, z$T, z$K, z$B,
      niter = z$niter, nsweep = z$nsweep, nburn = z$nburn
    )
    label <- sprintf("curve steps, case %d (N = %d, K = %d, nburn = %d)", q, z$N, z$K, z$nburn)
    ref <- fp_run(args, seed = q, path = 0L, options = curve)
    expect_identical(fp_run(args, seed = q, path = 1L, options = curve), ref, label = label)
    plain <- fp_run(args, seed = q, path = 1L)
    if (!identical(plain$out$shiftchain, ref$out$shiftchain)) moved <- moved + 1
  }
  # The steps ran and changed the chains.
  expect_gt(moved, 0.7 * nrow(sizes))
  for (cs in readRDS(test_path("fixtures", "wide-amplitude-histograms.rds"))) {
    args <- c(cs$args, cs$outinit)
    ref <- fp_run(args, seed = cs$seed, path = 0L, options = curve)
    expect_identical(fp_run(args, seed = cs$seed, path = 1L, options = curve), ref,
      label = sprintf("curve steps, seed %d", cs$seed))
  }
})

# Older components whose amplitude histograms reach beyond [-1, 1]: joint
# moves once carried amplitudes past the limits, where a warp folds back and
# reorders a curve's warped times; the two paths then read different values
# between those times. Every amplitude, stored or derived, must stay within
# [-1, 1], and the paths must agree.
test_that("joint moves keep amplitudes within [-1, 1] on wide histograms", {
  cases <- readRDS(test_path("fixtures", "wide-amplitude-histograms.rds"))
  for (cs in cases) {
    args <- c(cs$args, cs$outinit)
    label <- sprintf("seed %d (N = %d, K = %d)", cs$seed, args$ncurve, args$ncomp)
    ref <- fp_run(args, seed = cs$seed, path = 0L)
    expect_identical(fp_run(args, seed = cs$seed, path = 1L), ref, label = label)
    expect_identical(fp_run(args, seed = cs$seed), fp_entry(ref), label = label)
    N <- args$ncurve
    K <- args$ncomp
    P <- (N + 2) * K + 1
    M <- args$niter - args$nburn
    theta <- matrix(ref$out$thetachain[seq_len(M * P)], ncol = P, byrow = TRUE)
    amp <- theta[, 3 * K + seq_len(K * (N - 1)), drop = FALSE]
    last <- vapply(seq_len(K), function(k) {
      -rowSums(amp[, (k - 1) * (N - 1) + seq_len(N - 1), drop = FALSE])
    }, numeric(M))
    expect_true(all(abs(amp) <= 1) && all(abs(last) <= 1), label = label)
  }
})

test_that("a run from a state of zero prior gives the reference chains", {
  set.seed(5)
  N <- 4L
  T <- 9L
  args <- fp_random_call(N, T, K = 2L, B = 0L)
  # Identical curves and a small noise level make the log posterior positive,
  # so the first proposal of non-zero prior density is accepted.
  args$tobs <- rep(args$tobs[seq_len(T)], N)
  args$yobs <- rep(args$yobs[seq_len(T)], N)
  yrange <- diff(range(args$yobs[seq_len(T)]))
  args$niter <- 80L
  args$nburn <- 20L
  args$thetachain <- c(args$thetachain[1:6], 0.05 * yrange, numeric(60 * 13 - 7))
  args$shiftchain <- numeric(60 * 3)
  args$vbumpchain <- 0
  # Older heights (K = 2: columns 0 of c, l, r; 0..2 of the amplitudes) all
  # 1, except the centre's bin that holds its start.
  for (j in 0:13) {
    args$priortab[1 + c(j * 2, 28 + j * 2, 56 + j * 2, 84 + j * 6 + 0:2)] <- 1
  }
  cedge <- args$priortab[169 + (0:14) * 2]
  centre <- args$thetachain[1]
  args$priortab[1 + (findInterval(centre, cedge) - 1) * 2] <- 0

  ref <- fp_run(args, seed = 9, path = 0L)
  expect_identical(fp_run(args, seed = 9, path = 1L), ref)
  expect_identical(fp_run(args, seed = 9), fp_entry(ref))
  expect_identical(ref$lposts[1], 0)
  theta <- matrix(ref$out$thetachain, ncol = 13, byrow = TRUE)
  expect_true(any(theta[, 1] != centre))
})

# With an offset and a log scale per curve (amplitude 2), a step on either
# changes the values of its curve and of the last one, which the cached path
# keeps per state: its chains must be the reference's, bit for bit, with the
# walk (which moves the heights with everything else) and without, and for
# any thread count. The sorted sums agree with the pair loop to rounding
# along a chain, height steps included.
test_that("offsets and log scales per curve: the paths, the walk and the threads agree", {
  set.seed(20270103)
  sizes <- fp_sizes(60)
  sizes$N <- pmax(sizes$N, 3L)
  moved <- 0
  for (q in seq_len(nrow(sizes))) {
    z <- sizes[q, ]
    args <- fp_random_call(z$N, z$T, z$K, z$B,
      niter = z$niter, nsweep = z$nsweep, nburn = z$nburn
    )
    heights <- fp_heights(z$N)
    walk <- list(mvsteps = q %% 2L, curvestep = q %% 3L == 0L)
    label <- sprintf("case %d (N = %d, T = %d, K = %d, B = %d, walk %d)", q, z$N, z$T, z$K, z$B,
      walk$mvsteps)
    ref <- fp_height_run(args, heights, q, c(walk, path = 0L))
    expect_identical(fp_height_run(args, heights, q, c(walk, path = 1L)), ref, label = label)
    M <- nrow(ref$res$offset)
    if (M > 1 && any(ref$res$logscale[1, ] != ref$res$logscale[M, ])) moved <- moved + 1
    expect_equal(rowSums(ref$res$offset), rep(0, M), tolerance = 1e-12, label = label)
  }
  expect_gt(moved, 0.7 * nrow(sizes))

  # Threads: large enough that evaluations of all pairs split, and those of
  # one curve's pairs (4 (N - 1) T = 9360 points).
  args <- fp_random_call(40L, 60L, 2L, 1L, niter = 20L, nsweep = 1L, nburn = 10L)
  heights <- fp_heights(40L)
  one <- fp_height_run(args, heights, 7, list(mvsteps = 1L))
  expect_identical(fp_height_run(args, heights, 7, list(mvsteps = 1L, threads = 3L)), one)
  sorted <- fp_height_run(args, heights, 7, list(mvsteps = 1L, sortedsum = TRUE))
  expect_identical(
    fp_height_run(args, heights, 7, list(mvsteps = 1L, sortedsum = TRUE, threads = 3L)), sorted
  )
  # The joint curve steps, whose block holds each curve's offset and log
  # scale: one curve's warp and values move together. On the sorted sums
  # such a step is one sweep, split from 8192 points (40 x 210).
  steps <- list(curvestep = TRUE)
  one <- fp_height_run(args, heights, 7, steps)
  expect_identical(fp_height_run(args, heights, 7, c(steps, threads = 3L)), one)
  long <- fp_random_call(40L, 210L, 1L, 1L, niter = 6L, nsweep = 1L, nburn = 3L)
  steps <- list(curvestep = TRUE, sortedsum = TRUE)
  one <- fp_height_run(long, heights, 7, steps)
  expect_identical(fp_height_run(long, heights, 7, c(steps, threads = 3L)), one)

  # Sorted sums, cached, against the pair loop's log posterior of the same
  # states (nburn 0: the state after iteration i is stored row i).
  for (q in 1:6) {
    args <- fp_random_call(4L + q, 12L, 1L + q %% 2L, q %% 2L, niter = 60L, nsweep = 1L,
      nburn = 0L)
    # Every other case with the joint curve steps in place of the walk.
    walk <- if (q %% 2L == 0L) list(curvestep = TRUE) else list(mvsteps = 1L)
    run <- fp_height_run(args, fp_heights(4L + q), q, c(list(sortedsum = TRUE), walk))$res
    N <- args$ncurve
    pair <- bexolt:::logpost_rc(args$tobs, args$yobs, N, args$npoint, args$ncomp, args$nbump,
      args$priorsd, args$priortab, run$theta, run$shift, run$vweight, run$vbump,
      offset = run$offset, logscale = run$logscale, amplitude = 2L
    )
    expect_equal(run$lposts[-1], pair, tolerance = 1e-9, label = sprintf("sorted case %d", q))
    expect_gt(sum(diff(run$offset[, 1]) != 0), 0)
  }
})

# Missing points left out of the pair sums: the cached path keeps each pair's
# own log terms, and the sorted sums give way to the pair loop; both must
# follow the reference chains, on one thread and on several.
test_that("with missing points every path gives the reference chains", {
  set.seed(20270103)
  sizes <- fp_sizes(80)
  sizes$T <- pmax(sizes$T, 4L)
  for (q in seq_len(nrow(sizes))) {
    z <- sizes[q, ]
    args <- fp_random_call(z$N, z$T, z$K, z$B,
      niter = z$niter, nsweep = z$nsweep, nburn = z$nburn
    )
    ob <- fp_random_mask(z$N, z$T)
    label <- sprintf("case %d (N = %d, T = %d, K = %d, B = %d)", q, z$N, z$T, z$K, z$B)
    ref <- fp_run(args, seed = q, path = 0L, observed = ob)
    expect_identical(fp_run(args, seed = q, path = 1L, observed = ob), ref, label = label)
    expect_identical(
      fp_run(args, seed = q, path = 1L, observed = ob, options = list(threads = 3L)), ref,
      label = label
    )
    expect_identical(
      fp_run(args, seed = q, path = 1L, observed = ob, options = list(sortedsum = TRUE)), ref,
      label = label
    )
    if (q %% 4L == 2L && z$N >= 3L) {
      # Missing points and the heights of each curve together.
      heights <- fp_heights(z$N)
      both <- list(mvsteps = 1L, curvestep = TRUE)
      h <- fp_height_run(args, heights, q, c(both, path = 0L), observed = ob)
      for (o in list(list(path = 1L), list(path = 1L, sortedsum = TRUE, threads = 3L))) {
        expect_identical(fp_height_run(args, heights, q, c(o, both), observed = ob), h,
          label = paste(label, "heights")
        )
      }
    }
    if (q %% 4L == 0L) {
      off <- fp_run(args, seed = q, path = 0L, observed = ob, options = list(amplitude = 1L))
      expect_identical(
        fp_run(args, seed = q, path = 1L, observed = ob, options = list(amplitude = 1L)), off,
        label = paste(label, "offsets")
      )
    }
  }
  # Large enough that the pool takes the rows of every change of all curves
  # and of the noise.
  args <- fp_random_call(20L, 30L, 2L, 1L, niter = 30L, nsweep = 1L, nburn = 10L)
  ob <- fp_random_mask(20L, 30L)
  ref <- fp_run(args, seed = 1, path = 0L, observed = ob)
  for (threads in c(1L, 3L)) {
    expect_identical(
      fp_run(args, seed = 1, path = 1L, observed = ob, options = list(threads = threads)), ref,
      label = sprintf("N = 20, T = 30 on %d threads", threads)
    )
  }
})

# A run of random problems in which the walk takes the newest component's
# left end to within 1e-16 of its centre (tools/pathscan.R runs=800 seed=20
# options=1, run 700, saved with dump=700): the warp's closed form then
# gives times that decrease, which the cached path once scored differently
# from the reference. Such states are outside the support on every path.
test_that("warps whose times decrease are outside the support on every path", {
  case <- readRDS(test_path("fixtures", "warp-order-run.rds"))
  run <- function(path) {
    # The fixture's chains are those of R's default generator.
    withr::local_seed(case$seed, .rng_kind = "Mersenne-Twister", .rng_normal_kind = "Inversion",
      .rng_sample_kind = "Rejection")
    r <- rc_run(case$args, utils::modifyList(case$options, list(path = path)),
      adapt = case$adapt, heights = case$heights, observed = case$observed)
    list(out = r$out[names(case$args)], lposts = r$res$lposts, seed = .Random.seed)
  }
  ref <- run(0L)
  expect_identical(run(1L), ref)
  # The fixture: the stored draws hold that left end.
  K <- case$args$ncomp
  theta <- matrix(ref$out$thetachain, ncol = (case$args$ncurve + 2L) * K + 1L, byrow = TRUE)
  expect_lt(min(theta[, K] - theta[, 2L * K]), 1e-9)
})
