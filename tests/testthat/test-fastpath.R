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
