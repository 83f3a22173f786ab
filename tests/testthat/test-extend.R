# ---- extend_fit() -------------------------------------------------------------

test_that("extending a fit gives the draws of one longer run", {
  # Without bumps every chain continues from its last draw with its tuned
  # scales and its own stream, so n + m iterations in two calls are n + m in
  # one. Two curves keep the library's amplitude sums exact between calls.
  sim <- with_seed(3, simulate_curves(ncurve = 2, npoint = 20, sigma = 0.03))
  cases <- list(
    plain = list(explore = FALSE),
    default = list(explore = list(chains = 3, niter = 30, nburn = 10))
  )
  for (nm in names(cases)) {
    run <- function(niter) {
      suppressWarnings(bexolt(sim, niter = niter, nburn = 40, chains = 2, cores = 1,
        seed = 8, explore = cases[[nm]]$explore))
    }
    long <- run(160)
    ext <- suppressWarnings(extend_fit(run(100), niter = 60, cores = 1))
    expect_true(same_chains(long, ext), label = nm)
    for (c in 1:2) {
      expect_identical(ext$chains[[c]]$logpost, long$chains[[c]]$logpost, label = nm)
      expect_identical(ext$chains[[c]]$bestindex, which.max(long$chains[[c]]$logpost),
        label = nm)
    }
    expect_identical(ext$settings$niter, 160L, label = nm)
    expect_identical(ext$rng, long$rng, label = nm)
  }
  # Only so: by default the exploration runs a quarter of `niter`, so the
  # longer fit explores longer and its production chains start elsewhere.
  run <- function(niter) {
    suppressWarnings(bexolt(sim, niter = niter, nburn = 40, chains = 2, cores = 1,
      seed = 8, explore = list(chains = 3)))
  }
  expect_false(same_chains(run(160), suppressWarnings(extend_fit(run(100), niter = 60,
    cores = 1))))
})

test_that("an extension continues the joint curve steps a fit ran, and only those", {
  # The curve steps' covariances and log scales freeze at the end of burn-in
  # and are carried, so n + m iterations in two calls are n + m in one. A fit
  # made without them is extended without them, whatever the default.
  sim <- with_seed(5, simulate_curves(ncurve = 4, npoint = 20, sigma = 0.03))
  run <- function(niter) {
    suppressWarnings(bexolt(sim, niter = niter, nburn = 40, chains = 2, cores = 1,
      seed = 2, explore = FALSE))
  }
  # The default of the model size, curve_steps(), set to `on` while `code` runs.
  with_curve_steps <- function(on, code) {
    old <- bexolt:::curve_steps
    utils::assignInNamespace("curve_steps", function(N) on, "bexolt")
    on.exit(utils::assignInNamespace("curve_steps", old, "bexolt"))
    code
  }
  with_curve_steps(TRUE, {
    long <- run(120)
    short <- run(80)
    expect_true(isTRUE(short$chains[[1]]$options$curvestep))
    expect_length(short$chains[[1]]$adapt$curve, 3L * 5L)
    ext <- suppressWarnings(extend_fit(short, niter = 40, cores = 1))
    expect_true(same_chains(long, ext))
    expect_identical(ext$chains[[2]]$adapt$curve, long$chains[[2]]$adapt$curve)
    expect_false(same_chains(long, with_curve_steps(FALSE, run(120))))
  })
  plain <- with_curve_steps(FALSE, run(80))
  ext <- with_curve_steps(TRUE, suppressWarnings(extend_fit(plain, niter = 40, cores = 1)))
  expect_false(isTRUE(ext$chains[[1]]$options$curvestep))
  expect_null(ext$chains[[1]]$adapt$curve)

  # The walk's proposals per sweep are carried the same way: a fit made
  # under one default count continues with it after the default changed.
  long <- run(120)
  short <- run(80)
  ran <- short$chains[[1]]$options$mvsteps
  expect_true(ran > 0L)
  old_steps <- bexolt:::walk_steps
  utils::assignInNamespace("walk_steps", function(N, K) 2L * old_steps(N, K), "bexolt")
  ext <- tryCatch(suppressWarnings(extend_fit(short, niter = 40, cores = 1)),
    finally = utils::assignInNamespace("walk_steps", old_steps, "bexolt"))
  expect_identical(ext$chains[[1]]$options$mvsteps, ran)
  expect_true(same_chains(long, ext))

  # With scales each block also holds the curve's offset and log scale
  # (K + 3 = 4: 16 + 1 values a curve), carried the same way. A fit of an
  # older layout (blocks of K + 1) continues with its blocks widened.
  scaled <- function(niter) {
    suppressWarnings(bexolt(sim, niter = niter, nburn = 40, chains = 2, cores = 1,
      seed = 2, explore = FALSE, amplitude = "scale"))
  }
  with_curve_steps(TRUE, {
    long <- scaled(120)
    short <- scaled(80)
    expect_length(short$chains[[1]]$adapt$curve, 3L * 17L)
    ext <- suppressWarnings(extend_fit(short, niter = 40, cores = 1))
    expect_true(same_chains(long, ext))
    expect_identical(ext$chains[[2]]$adapt$curve, long$chains[[2]]$adapt$curve)
    old <- short
    for (c in seq_along(old$chains)) {
      a <- old$chains[[c]]$adapt
      blocks <- matrix(a$curve, 17L)
      old$chains[[c]]$adapt$curve <- as.vector(blocks[c(1, 2, 5, 6, 17), ])
    }
    wide <- bexolt:::widen_curve_state(old$chains[[1]]$adapt, old$model, 1L)
    b <- matrix(wide$curve, 17L)
    first <- matrix(b[1:16, 1], 4L, byrow = TRUE)
    kept <- matrix(short$chains[[1]]$adapt$curve, 17L)[, 1]
    expect_identical(first[1:2, 1:2], matrix(kept[c(1, 2, 5, 6)], 2L, byrow = TRUE))
    expect_identical(diag(first)[3:4],
      c(short$chains[[1]]$adapt$offset[1], short$chains[[1]]$adapt$logscale[1])^2)
    expect_identical(c(first[3:4, 1:2], first[1:2, 3:4], first[3, 4], first[4, 3]), rep(0, 10))
    expect_identical(b[17, ], matrix(short$chains[[1]]$adapt$curve, 17L)[17, ])
    ext <- suppressWarnings(extend_fit(old, niter = 40, cores = 1))
    expect_length(ext$chains[[1]]$adapt$curve, 3L * 17L)
    expect_identical(dim(ext$chains[[1]]$offset), c(80L, 4L))
  })
})

test_that("extended two- and three-component fits continue their moves of whole components", {
  # Two components resize each side and relocate as well; their log scales
  # (five per component) are carried, so the extension continues the run
  # exactly. A fit made with the three moves alone continues with those.
  # Two curves run under the weight 1, where the walk (and with it these
  # moves) runs only when asked for: the grown fit and its extension keep
  # the walk the first fit asked for.
  sim <- with_seed(4, simulate_curves(ncurve = 2, npoint = 20, sigma = 0.03))
  base <- suppressWarnings(bexolt(sim, niter = 60, nburn = 30, chains = 2, cores = 1,
    seed = 3, explore = FALSE, walk = TRUE))
  grow <- function(fit, niter) {
    suppressWarnings(add_component(fit, niter = niter, nburn = 40, cores = 1,
      explore = FALSE))
  }
  # A fit made before the later moves carries only the first n log scales;
  # its extension (no burn-in, so they stay as they are) continues with the
  # moves it ran.
  continues_older <- function(fit, n) {
    old <- fit
    # A fit of an earlier release: fewer log scales, and no record of the
    # options its chains ran with.
    old$chains <- lapply(old$chains, function(ch) {
      ch$adapt$comp <- ch$adapt$comp[seq_len(n)]
      ch$options <- NULL
      ch
    })
    moved <- suppressWarnings(extend_fit(old, niter = 60, cores = 1))
    expect_length(moved$chains[[1]]$adapt$comp, n)
    expect_identical(moved$chains[[1]]$adapt$comp, old$chains[[1]]$adapt$comp)
  }
  long <- grow(base, 160)
  short <- grow(base, 100)
  expect_length(short$chains[[1]]$adapt$comp, 10L)
  # One component resizes each side as well (five log scales); one made
  # before that (three), with or without a record of its options, continues
  # with the three moves alone.
  expect_identical(base$chains[[1]]$options$compmoves, 2L)
  expect_length(base$chains[[1]]$adapt$comp, 5L)
  continues_older(base, 3L)
  recorded <- base
  recorded$chains <- lapply(recorded$chains, function(ch) {
    ch$adapt$comp <- ch$adapt$comp[1:3]
    ch$options$compmoves <- 1L
    ch
  })
  kept <- suppressWarnings(extend_fit(recorded, niter = 60, cores = 1))
  expect_identical(kept$chains[[1]]$adapt$comp, recorded$chains[[1]]$adapt$comp)
  ext <- suppressWarnings(extend_fit(short, niter = 60, cores = 1))
  expect_true(same_chains(long, ext))
  expect_identical(ext$rng, long$rng)
  continues_older(short, 6L)
  # Three components slide each centre with each end as well (seven log
  # scales per component); a three-component fit made before the slides
  # (five) continues with the moves it ran.
  long3 <- grow(short, 160)
  short3 <- grow(short, 100)
  expect_length(short3$chains[[1]]$adapt$comp, 21L)
  ext3 <- suppressWarnings(extend_fit(short3, niter = 60, cores = 1))
  expect_true(same_chains(long3, ext3))
  continues_older(short3, 15L)
})

test_that("an extended grown fit with bumps keeps its draws and priors", {
  fit <- grown_fit()
  ext <- suppressWarnings(extend_fit(fit, niter = 30, cores = 1))
  M <- posterior::niterations(fit)
  for (c in seq_along(fit$chains)) {
    old <- fit$chains[[c]]
    new <- ext$chains[[c]]
    expect_identical(new$theta[seq_len(M), ], old$theta)
    expect_identical(new$vbump[seq_len(M), , drop = FALSE], old$vbump)
    expect_identical(nrow(new$theta), M + 30L)
    # The continued draws are scored under the same priors as the old ones.
    m <- fit$model
    lp <- bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 2L, m$B, m$priorsd,
      bexolt:::priortab_vector(fit$priors), new$theta, new$shift, new$vweight, new$vbump,
      weight = fit$settings$weight, amplitude = bexolt:::amplitude_code(m),
      shiftbound = bexolt:::model_shift_bound(m))
    expect_equal(new$logpost, lp)
  }
  expect_identical(ext$priors, fit$priors)
  expect_output(print(ext), sprintf("%d stored draws", M + 30L))
})

test_that("extend_fit() refuses what it cannot continue", {
  d <- check_curves_fixture()
  empty <- drawless(small_fit())
  cases <- list(
    list(args = list(fit = empty), msg = "`fit` has no stored draws"),
    list(args = list(fit = list()), msg = "`fit` must be a bexolt_fit"),
    list(args = list(fit = small_fit(), niter = 0), msg = "`niter` must be a whole number >= 1"),
    list(args = list(fit = small_fit(), cores = 0.5), msg = "`cores` must be a whole number")
  )
  for (case in cases) {
    expect_error(do.call(extend_fit, case$args), case$msg, class = "bexolt_error",
      label = case$msg)
  }
})

test_that("a fit of a release before the walk continues with it, and says so", {
  # Such a fit records no walk and its chains carry no tuned walk.
  older <- function(fit) {
    fit$settings$mvsteps <- NULL
    fit$chains <- lapply(fit$chains, function(ch) {
      ch$adapt <- NULL
      ch$options <- NULL
      ch
    })
    fit
  }
  old <- older(small_fit())
  expect_message(longer <- suppressWarnings(extend_fit(old, niter = 30, cores = 1)),
    "earlier release, without the random walk", class = "bexolt_walk_message")
  run <- longer$runs[[length(longer$runs)]]
  # The walk's default for its size (NA), not none as before.
  expect_true(is.na(run$mvsteps))
  expect_identical(nrow(longer$chains[[1]]$theta), nrow(old$chains[[1]]$theta) + 30L)
  expect_message(grown <- suppressWarnings(add_component(old, niter = 40, nburn = 20,
    cores = 1, explore = FALSE)), class = "bexolt_walk_message")
  expect_true(is.na(grown$settings$mvsteps))
  # Asked for without it, it grows without it and says nothing.
  expect_no_message(plain <- suppressWarnings(add_component(old, niter = 40, nburn = 20,
    cores = 1, explore = FALSE, walk = FALSE)))
  expect_identical(plain$settings$mvsteps, 0L)
  # Under the weight 1 the default is no walk, as such a fit ran: nothing to say.
  pair <- older(suppressWarnings(bexolt(sim_fixture(), niter = 40, nburn = 20, chains = 2,
    cores = 1, seed = 2, weight = "pair", explore = FALSE)))
  expect_no_message(same <- suppressWarnings(extend_fit(pair, niter = 20, cores = 1)))
  expect_identical(same$runs[[length(same$runs)]]$mvsteps, 0L)
})

test_that("extend_fit() keeps the hops the chains ran with", {
  fit <- small_fit()
  hops <- c(3, 0.05, 0.6)
  hopped <- fit
  for (c in seq_along(hopped$chains)) hopped$chains[[c]]$adapt$hop <- hops
  plain <- fit
  for (c in seq_along(plain$chains)) plain$chains[[c]]$adapt$hop <- NULL
  more <- suppressWarnings(extend_fit(hopped, niter = 60))
  same <- suppressWarnings(extend_fit(plain, niter = 60))
  for (c in seq_along(more$chains)) {
    expect_identical(more$chains[[c]]$adapt$hop, hops)
    expect_null(same$chains[[c]]$adapt$hop)
  }
  # The hops move the continued chains.
  expect_false(identical(more$chains[[1]]$theta, same$chains[[1]]$theta))
})
