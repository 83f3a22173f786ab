# ---- bexolt(): reproducibility ----------------------------------------------

test_that("the same RNG state gives the same fit, another state another fit", {
  sim <- sim_fixture()
  run <- function() suppressWarnings(bexolt(sim, nbump = 1, niter = 80, nburn = 30, chains = 2))
  set.seed(1)
  a <- run()
  set.seed(1)
  b <- run()
  c <- run()
  expect_true(same_chains(a, b))
  expect_false(same_chains(a, c))
})

test_that("`seed` fixes the fit and leaves the session's RNG state alone", {
  sim <- sim_fixture()
  run <- function(seed) {
    suppressWarnings(bexolt(sim, niter = 80, nburn = 30, chains = 2, seed = seed))
  }
  set.seed(42)
  before <- .Random.seed
  a <- run(7)
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind(), c("Mersenne-Twister", "Inversion", "Rejection"))
  expect_true(same_chains(a, run(7)))
  expect_false(same_chains(a, run(8)))

  # A session that has never drawn a random number still has none after.
  old <- .Random.seed
  rm(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  run(7)
  expect_false(exists(".Random.seed", envir = globalenv()))
  runif(1)
  expect_identical(RNGkind()[1], "Mersenne-Twister")
})

test_that("verbose messages name the run, the chain and what they count; nothing else prints", {
  sim <- sim_fixture()
  run <- function(...) {
    suppressWarnings(bexolt(sim, niter = 210, nburn = 10, chains = 2, seed = 1,
      explore = list(chains = 2, niter = 60), ...))
  }
  expect_output(expect_no_message(run()), NA)
  for (cores in 1:2) {
    expect_output(msgs <- capture_messages(run(verbose = TRUE, cores = cores)), NA)
    expect_match(msgs, "K = 1, exploration: 2 chains of 60 iterations", all = FALSE)
    expect_match(msgs, "K = 1, production chain 2 of 2 ran 210 iterations; best log posterior",
      all = FALSE, label = paste("cores =", cores))
    expect_match(msgs, "exploration chain \\d won", all = FALSE)
  }
})

test_that("cores default to the mc.cores option", {
  sim <- sim_fixture()
  withr::local_options(mc.cores = 1L)
  fit <- suppressWarnings(bexolt(sim, niter = 30, nburn = 10, chains = 2, explore = FALSE, seed = 1))
  expect_identical(fit$settings$cores, 1L)
  withr::local_options(mc.cores = 3L)
  expect_identical(suppressWarnings(extend_fit(fit, niter = 10))$settings$cores, 3L)
})

# ---- bexolt(): chains ---------------------------------------------------------

test_that("chain draws depend on the seed and the chain number, not on the workers", {
  sim <- sim_fixture()
  run <- function(chains, cores) {
    suppressWarnings(bexolt(sim, ncomp = 2, nbump = 1, niter = 60, nburn = 20, chains = chains,
      cores = cores, seed = 5))
  }
  seq3 <- run(3, 1)
  expect_true(same_chains(seq3, run(3, 2)))
  expect_identical(seq3$explore, run(3, 2)$explore)
  expect_false(identical(seq3$chains[[1]]$theta, seq3$chains[[2]]$theta))
  # With one component and plain chains, chain 1 is the same whatever the
  # number of chains; grown fits differ, as their histogram priors pool all
  # chains' draws, and so do explored ones, ranked over all exploration
  # chains.
  k1 <- function(chains) {
    suppressWarnings(bexolt(sim, niter = 60, nburn = 20, chains = chains, explore = FALSE,
      seed = 5))
  }
  expect_identical(k1(1)$chains[[1]]$theta, k1(3)$chains[[1]]$theta)

  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_true(same_chains(seq3, run(3, 1)))
})

test_that("each chain's log posterior is the library's and its best row is the sampler's", {
  # A grown plain chain starts below its best, so the row the sampler names
  # as best must hold the largest log posterior that the front end computes
  # for the stored rows: it checks the strides of the chains and of the
  # prior tables passed back to the library.
  # run_chain_job() leaves its stream in the session, as its callers restore
  # the session's generator; so does this test.
  withr::local_preserve_seed()
  withr::local_rng_version(getRversion())
  k1 <- suppressWarnings(bexolt(sim_fixture(), nbump = 1, niter = 120, nburn = 60, chains = 1,
    explore = FALSE, weight = "pair", seed = 6))
  old <- k1$chains[[1]]
  m <- k1$model
  priortab <- bexolt:::priortab_vector(bexolt:::build_priors(old$theta, 2L, m$N, m$ranges))
  job <- bexolt:::chain_job(m, 2L, bexolt:::run_settings(120L, 60L, 1L), priortab, k1$rng[[1]],
    "data", start = bexolt:::chain_state(old, which.max(old$logpost)))
  out <- bexolt:::run_chain_job(job)
  expect_true(all(is.finite(out$logpost)))
  expect_equal(out$logpost[out$bestindex], max(out$logpost))
  # Every run setting reaches the compiled code and the scoring of the rows:
  # a likelihood weight moves the chain, and its rows are scored with it.
  weighted <- bexolt:::chain_job(m, 2L, bexolt:::run_settings(120L, 60L, 1L, weight = 0.25),
    priortab, k1$rng[[1]], "data", start = bexolt:::chain_state(old, which.max(old$logpost)))
  w <- bexolt:::run_chain_job(weighted)
  expect_false(identical(w$theta, out$theta))
  expect_equal(w$logpost, bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 2L, m$B, m$priorsd,
    priortab, w$theta, w$shift, w$vweight, w$vbump, weight = 0.25,
    amplitude = bexolt:::amplitude_code(m), shiftbound = bexolt:::model_shift_bound(m)))
  for (ch in grown_fit()$chains) expect_identical(ch$bestindex, which.max(ch$logpost))
})

# ---- bexolt(): recovery -----------------------------------------------------

test_that("a fit recovers known shifts and warp, and registers the curves", {
  # Shifts trade off against a wider warp window in a second, weaker mode
  # that short chains may visit; the exploration keeps the production chains
  # in the main one. Chains this short have not mixed, and say so.
  sim <- sim_fixture()
  fit <- suppressWarnings(bexolt(sim, niter = 4000, nburn = 2000, chains = 2, seed = 3))
  tb <- summary(fit, probs = c(0.05, 0.95))$table
  truth <- c(
    "c[1]" = sim$truth$centre, "l[1]" = sim$truth$left, "r[1]" = sim$truth$right,
    setNames(sim$truth$amp[1, ], sprintf("a[1,%d]", 1:4)),
    setNames(sim$truth$shift, sprintf("shift[%d]", 1:4))
  )
  for (nm in names(truth)) {
    expect_true(truth[[nm]] >= tb[nm, "q5"] && truth[[nm]] <= tb[nm, "q95"],
      label = sprintf("%s = %g in [%g, %g]", nm, truth[[nm]], tb[nm, "q5"], tb[nm, "q95"]))
  }
  # Pointwise variance across curves on a common grid: registering must
  # shrink it at least fivefold (it is about twentyfold for this fixture).
  reg <- registered_curves(fit)
  raw <- vapply(1:4, function(j) approx(sim$time[, j], sim$y[, j], xout = reg$grid)$y,
    numeric(length(reg$grid)))
  spread <- function(x) mean(apply(x, 1, var), na.rm = TRUE)
  expect_gt(spread(raw) / spread(reg$resampled), 5)
})

test_that("long runs recover the bundled data's warp with four chains (slow)", {
  skip_if_not(identical(Sys.getenv("BEXOLT_SLOW_TESTS"), "true"), "set BEXOLT_SLOW_TESTS=true")
  fit <- bexolt(bexolt_curves, niter = 20000, nburn = 10000, chains = 4, seed = 1)
  tb <- summary(fit)$table
  truth <- bexolt_curves$truth
  nm <- c(sprintf("shift[%d]", 1:6), sprintf("a[1,%d]", 1:6), "c[1]", "l[1]", "r[1]")
  tv <- c(truth$shift, truth$amp[1, ], truth$centre, truth$left, truth$right)
  inside <- tv >= tb[nm, "q5"] & tv <= tb[nm, "q95"]
  expect_true(all(inside), label = paste(nm[!inside], collapse = ", "))
  expect_true(all(tb[nm, "rhat"] < 1.1))
})

test_that("the likelihood weight and the threads reach every run, and threads change no draw", {
  sim <- sim_fixture()
  N <- ncol(sim$y)
  fit <- function(...) {
    suppressWarnings(bexolt(sim, niter = 60, nburn = 30, chains = 2, cores = 1, seed = 4, ...))
  }
  pair1 <- fit(weight = "pair", threads = 1)
  pair3 <- fit(weight = "pair", threads = 3)
  expect_identical(pair3$chains, pair1$chains)
  expect_identical(pair1$settings$weight, 1)
  curve <- fit()
  expect_identical(curve$settings$weight, N / 2)
  expect_identical(curve$settings$weight_label, "curve")
  expect_false(identical(curve$chains[[1]]$theta, pair1$chains[[1]]$theta))
  expect_output(print(curve), sprintf("likelihood weight: curve \\(w = N/2 = %s", format(N / 2)))
  expect_identical(fit(weight = N / 2)$chains, curve$chains)
  expect_output(print(fit(weight = 2.5)), "likelihood weight: w = 2.5")
  # Growing and extending keep the fit's weight.
  grown <- suppressWarnings(add_component(curve, niter = 40, nburn = 20, cores = 1))
  expect_identical(grown$settings$weight, N / 2)
  longer <- suppressWarnings(extend_fit(curve, niter = 20, cores = 1, threads = 2))
  expect_identical(longer$settings$weight, N / 2)
  # A small problem keeps one thread busy: the work caps what was asked.
  expect_identical(longer$settings$threads, min(2L, bexolt:::work_threads(N * (N - 1) * nrow(sim$y))))
  bad <- list(
    list(weight = "curves", msg = "`weight` must be \"pair\", \"curve\" or a single positive"),
    list(weight = 0, msg = "`weight` must be"),
    list(weight = c(1, 2), msg = "`weight` must be"),
    list(weight = NA, msg = "`weight` must be"),
    list(threads = 0, msg = "`threads`"),
    list(threads = 1.5, msg = "`threads`")
  )
  for (b in bad) {
    expect_error(do.call(bexolt, c(list(sim, niter = 20, nburn = 10), b[1])), b$msg,
      class = "bexolt_error", label = names(b)[1]
    )
  }
})

test_that("values times 10^k give the same registration, and every value comes back in their units", {
  sim <- sim_fixture()
  fits <- lapply(c(-8, 0, 8), function(k) {
    s <- sim
    s$y <- s$y * 10^k
    suppressWarnings(bexolt(s, nbump = 1, niter = 60, chains = 2, cores = 1, seed = 3,
      explore = list(chains = 4)))
  })
  ref <- fits[[2]]
  for (i in c(1, 3)) {
    k <- c(-8, 0, 8)[i]
    f <- fits[[i]]
    expect_equal(f$model$scale, ref$model$scale * 10^k, tolerance = 1e-12)
    expect_identical(f$model$values, sim$y * 10^k)
    # The same warps: shifts, components and warped times.
    expect_equal(warp_times(f, sim$time), warp_times(ref, sim$time), tolerance = 1e-9)
    expect_equal(warp_draws(f, 20), warp_draws(ref, 20), tolerance = 1e-9)
    a <- as.matrix(f)
    b <- as.matrix(ref)
    expect_equal(a[, c("shift[1]", "c[1]", "a[1,2]")], b[, c("shift[1]", "c[1]", "a[1,2]")],
      tolerance = 1e-9)
    # sigma and the bump weights scale with the values, logpost does not.
    expect_equal(a[, "sigma"], b[, "sigma"] * 10^k, tolerance = 1e-9)
    expect_equal(a[, "weight[1]"], b[, "weight[1]"] * 10^k, tolerance = 1e-9)
    expect_equal(a[, "logpost"], b[, "logpost"], tolerance = 1e-9)
    expect_equal(summary(f)$table["sigma", "mean"], summary(ref)$table["sigma", "mean"] * 10^k,
      tolerance = 1e-9)
    expect_equal(registered_curves(f)$resampled, registered_curves(ref)$resampled * 10^k,
      tolerance = 1e-9)
    expect_equal(template(f)$mean, template(ref)$mean * 10^k, tolerance = 1e-9)
  }
  # Growing and extending keep the fit's scale.
  grown <- suppressWarnings(add_component(fits[[1]], niter = 20, cores = 1))
  longer <- suppressWarnings(extend_fit(fits[[1]], niter = 10, cores = 1))
  expect_identical(grown$model$scale, fits[[1]]$model$scale)
  expect_identical(longer$model$scale, fits[[1]]$model$scale)
  sigma <- as.matrix(longer)[, "sigma"]
  expect_true(all(sigma > 1e-12 & sigma < 1e-8))
})

test_that("a start from the user's alignment seeds the chains", {
  sim <- sim_fixture()
  truth <- sim$truth
  start <- list(
    shift = truth$shift, centre = truth$centre, left = truth$left, right = truth$right,
    amp = truth$amp[1, ]
  )
  # Plain chains all start from it: their first draws lie near it.
  plain <- suppressWarnings(bexolt(sim, niter = 2, nburn = 1, chains = 2, cores = 1,
    explore = FALSE, seed = 1, start = start))
  first <- as.matrix(plain)
  trange <- diff(range(sim$time))
  expect_lt(max(abs(first[, "shift[1]"] - (truth$shift[1] - mean(truth$shift)))), 0.02 * trange)
  expect_lt(max(abs(first[, "c[1]"] - truth$centre)), 0.2 * trange)
  # The sampler's own start is elsewhere.
  own <- as.matrix(suppressWarnings(bexolt(sim, niter = 2, nburn = 1, chains = 2, cores = 1,
    explore = FALSE, seed = 1)))
  expect_gt(max(abs(own[, "shift[1]"] - (truth$shift[1] - mean(truth$shift)))), 0.02 * trange)
  # With exploration it is the first exploration chain's start; shifts
  # alone start the component where the sampler's own start puts it.
  ex <- suppressWarnings(bexolt(sim, niter = 40, chains = 2, cores = 1, seed = 1,
    start = truth$shift))
  expect_identical(ex$explore[[1]]$start[1], "user")
  expect_identical(ex$explore[[1]]$start[-1], suppressWarnings(bexolt(sim, niter = 40,
    chains = 2, cores = 1, seed = 1))$explore[[1]]$start[-8])
})
