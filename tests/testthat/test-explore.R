# ---- states drawn from the prior -------------------------------------------

test_that("truncated normal draws follow their distribution (chi-square)", {
  # 20 bins of equal probability under the truncated normal; with 4000 draws
  # each bin expects 200. Seeded, so the test is deterministic.
  cases <- list(
    list(sd = 0.5, lower = -1, upper = 1),
    list(sd = 1.25, lower = -2.5, upper = 2.5),
    list(sd = 3, lower = -0.5, upper = 0.5)
  )
  for (case in cases) {
    x <- with_seed(7, bexolt:::rtnorm0(4000, case$sd, case$lower, case$upper))
    label <- sprintf("sd %g on [%g, %g]", case$sd, case$lower, case$upper)
    expect_true(all(x >= case$lower & x <= case$upper), label = label)
    pl <- pnorm(case$lower / case$sd)
    pu <- pnorm(case$upper / case$sd)
    breaks <- qnorm(pl + (pu - pl) * (0:20) / 20) * case$sd
    breaks[c(1, 21)] <- c(case$lower, case$upper)
    counts <- tabulate(findInterval(x, breaks, rightmost.closed = TRUE), 20)
    p <- pchisq(sum((counts - 200)^2 / 200), df = 19, lower.tail = FALSE)
    expect_gt(p, 0.001, label = label)
  }
})

test_that("prior starts satisfy every limit the library checks, for K = 1 and K = 2", {
  sim <- sim_fixture()
  fit <- suppressWarnings(bexolt(sim, nbump = 2, niter = 40, nburn = 20, chains = 1,
    explore = FALSE, seed = 1))
  m <- fit$model
  base <- bexolt:::chain_state(fit$chains[[1]], 20)
  cases <- list(
    list(K = 1L, priorsd = 0.5, base = NULL),
    list(K = 1L, priorsd = 3, base = NULL),
    list(K = 2L, priorsd = 0.5, base = base)
  )
  priortab <- bexolt:::priortab_vector(
    bexolt:::build_priors(fit$chains[[1]]$theta, 2L, m$N, m$ranges)
  )
  r <- m$ranges
  for (case in cases) {
    m$priorsd <- case$priorsd
    label <- sprintf("K = %d, priorsd = %g", case$K, case$priorsd)
    set.seed(3)
    for (i in 1:40) {
      s <- bexolt:::prior_state(m, case$K, case$base)
      p <- bexolt:::split_theta(s$state$theta, m$N, case$K)
      K <- case$K
      expect_true(p$left[K] >= r$tmin - 0.1 * r$trange && p$left[K] < p$centre[K] &&
        p$centre[K] < p$right[K] && p$right[K] <= r$tmax + 0.1 * r$trange, label = label)
      amp <- p$amp[K, ]
      expect_true(all(abs(amp) <= 1) && abs(sum(amp)) <= 1, label = label)
      expect_true(all(abs(s$state$shift) <= bexolt:::model_shift_bound(m) * r$trange),
        label = label)
      expect_true(p$sigma > 0 && p$sigma <= r$yrange, label = label)
      expect_true(all(s$state$vweight > 0 & s$state$vweight <= r$yrange), label = label)
    }
    # The library checks the whole state and refuses a bad one.
    expect_no_error(bexolt:::run_rc(
      bexolt:::rc_data(m$time, m$y, m$N, m$T, case$K, m$B, case$priorsd,
        if (K == 1L) double(29 * (m$N + 2)) else priortab),
      bexolt:::state_start(s$state, s$scales),
      list(niter = 2, nburn = 0, nsweep = 1, shiftbound = bexolt:::model_shift_bound(m))
    ))
  }
  # K = 2 keeps every older element, shift, weight and bump of the base
  # state, and the scales tuned for them, in the slots of the new layout.
  s <- with_seed(4, bexolt:::prior_state(m, 2L, base))
  old <- bexolt:::split_theta(base$theta, m$N, 1L)
  new <- bexolt:::split_theta(s$state$theta, m$N, 2L)
  expect_identical(
    c(new$centre[1], new$left[1], new$right[1], new$amp[1, ], new$sigma),
    c(old$centre, old$left, old$right, old$amp[1, ], old$sigma)
  )
  olds <- bexolt:::split_theta(base$scale, m$N, 1L)
  news <- bexolt:::split_theta(s$scales$theta, m$N, 2L)
  expect_identical(news$amp[1, ], olds$amp[1, ])
  expect_identical(news$amp[2, ], rep(0.1, m$N - 1))
  expect_identical(s$state[c("shift", "vweight", "vbump")], base[c("shift", "vweight", "vbump")])
})

# ---- ranking and production ---------------------------------------------------

test_that("production chains continue from the exploration states of the top mode", {
  # mode_gap is 15: exploration chains more than 15 below the best seed no
  # production chain; the others do, in rank order, recycled.
  cases <- list(
    list(best = c(5, 20, 19, 3), n = 4, want = c(2, 3, 1, 2)),
    list(best = c(-17, 16.7, -16, -18), n = 3, want = c(2, 2, 2)),
    list(best = c(1, 2, 3), n = 5, want = c(3, 2, 1, 3, 2)),
    list(best = c(0, -15, -15.5), n = 3, want = c(1, 2, 1)),
    list(best = 7, n = 2, want = c(1, 1))
  )
  for (case in cases) {
    expect_identical(bexolt:::production_sources(case$best, case$n), as.integer(case$want),
      label = paste("best", paste(case$best, collapse = " ")))
  }
})

test_that("a production job starts at its source's best row with its tuned scales", {
  sim <- sim_fixture()
  fit <- suppressWarnings(bexolt(sim, nbump = 1, niter = 60, nburn = 30, chains = 2,
    explore = FALSE, seed = 2))
  explored <- fit$chains
  explored[[2]]$logpost[7] <- 1e6
  jobs <- bexolt:::production_jobs(fit$model, 1L, explored, c(2L, 1L), fit$rng,
    bexolt:::run_settings(niter = 10, nburn = 0, nsweep = 1), 0)
  ch <- explored[[2]]
  expect_identical(jobs[[1]]$from$theta, ch$theta[7, ])
  expect_identical(jobs[[1]]$from$shift, ch$shift[7, ])
  expect_identical(jobs[[1]]$from$vbump, ch$vbump[7, ])
  expect_identical(jobs[[1]]$from$thetascale, ch$tunedscale)
  best1 <- which.max(explored[[1]]$logpost)
  expect_identical(jobs[[2]]$from$theta, explored[[1]]$theta[best1, ])
  expect_identical(jobs[[2]]$rng, fit$rng[[2]])
})

test_that("a fit records its exploration, and the winner is the best exploration chain", {
  fit <- grown_fit()
  expect_identical(fit$strategy, "explore")
  expect_length(fit$explore, 2L)
  for (ex in fit$explore) {
    # A rerun of the production adds its candidates after the exploration.
    if (!isTRUE(ex$rerun)) expect_length(ex$logpost, fit$settings$explore$chains)
    expect_identical(ex$winner, which.max(ex$logpost))
    # Pre-aligned starts first (the joint placements of every component
    # before those grown from the smaller fit), then the data-derived start
    # (K = 1) or a prior draw of the newest component, then prior draws.
    na <- sum(ex$start %in% c("joint", "aligned"))
    expect_gte(na, 1L)
    expect_identical(ex$start[seq_len(na)], sort(ex$start[seq_len(na)], decreasing = TRUE))
    expect_identical(ex$start[na + 1L], if (ex$ncomp == 1L) "data" else "prior")
    rest <- ex$start[-seq_len(na + 1L)]
    expect_true(all(rest[seq_len(fit$settings$explore$chains - na - 1L)] == "prior"))
    # The recorded best state is the winner's: its log posterior is the
    # library's value for that state under the run's priors.
    expect_equal(ex$best$logpost, max(ex$logpost))
  }
  last <- fit$explore[[2]]
  m <- fit$model
  lp <- bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 2L, m$B, m$priorsd,
    bexolt:::priortab_vector(fit$priors), matrix(last$best$theta, 1),
    matrix(last$best$shift, 1), matrix(last$best$vweight, 1), matrix(last$best$vbump, 1),
    weight = fit$settings$weight, amplitude = bexolt:::amplitude_code(m),
    shiftbound = bexolt:::model_shift_bound(m))
  expect_equal(lp, last$best$logpost)
  expect_output(print(fit), "K = 2: exploration chain \\d+ of \\d+ \\((joint|aligned|prior|production|jump) start\\) won")
})

test_that("plain chains and the exploration take their settings as documented", {
  expect_null(bexolt:::explore_settings(FALSE, 2000))
  expect_null(bexolt:::explore_settings(NULL, 2000))
  expect_identical(bexolt:::explore_settings(TRUE, 2000),
    list(chains = 8L, niter = 500L, nburn = 250L, align = TRUE))
  expect_identical(bexolt:::explore_settings(list(chains = 3, align = FALSE), 10),
    list(chains = 3L, niter = 3L, nburn = 1L, align = FALSE))
  d <- check_curves_fixture()
  cases <- list(
    list(explore = "yes", msg = "`explore` must be TRUE, FALSE or a list"),
    list(explore = list(chain = 3), msg = "`explore` must be TRUE, FALSE or a list"),
    list(explore = list(chains = 0), msg = "`explore\\$chains` must be a whole number >= 1"),
    list(explore = list(niter = 10, nburn = 10), msg = "`explore\\$nburn` must be less than")
  )
  for (case in cases) {
    expect_error(bexolt(d$y, d$time, niter = 40, nburn = 20, explore = case$explore),
      case$msg, class = "bexolt_error", label = case$msg)
  }
})

# ---- warnings -------------------------------------------------------------------

test_that("fits whose chains sit in different modes or have not mixed warn", {
  # Chains of independent draws around one state mix by construction; each
  # case then breaks one thing. They are long, so that chance leaves R-hat
  # well below 1.01.
  fit <- small_fit()
  n <- 4000L
  iid <- function(x, sd) x[rep(1L, n), , drop = FALSE] + rnorm(n * ncol(x), 0, sd)
  base <- fit$chains[[1]]
  mixed <- with_seed(5, {
    for (c in seq_along(fit$chains)) {
      ch <- base
      for (part in c("theta", "shift", "vweight", "vbump")) ch[[part]] <- iid(ch[[part]], 1e-3)
      ch$logpost <- rnorm(n, 40, 0.5)
      fit$chains[[c]] <- ch
    }
    fit
  })
  lower <- mixed
  lower$chains[[1]]$logpost[5] <- max(lower$chains[[2]]$logpost) + 15.5
  apart <- mixed
  P <- ncol(apart$chains[[2]]$theta)
  apart$chains[[2]]$theta[, P] <- apart$chains[[2]]$theta[, P] + 0.01
  # The second chain in a second mode of the same height: a centre 50 sds
  # away.
  two <- mixed
  two$chains[[2]]$theta[, 1] <- two$chains[[2]]$theta[, 1] + 0.05
  cases <- list(
    list(fit = mixed, msg = NA),
    list(fit = two, msg = "separate modes of similar height: chains 1 \\| 2; their means of c\\[1\\] lie 5\\d posterior sds apart"),
    list(fit = two, msg = "have not mixed \\(they sit in separate modes, see above\\)"),
    list(fit = lower, msg = "different modes: their best log posteriors .* differ by 15.5,"),
    list(fit = apart, msg = "R-hat exceeds 1.01 for 1 of .* \\(largest: sigma ")
  )
  for (case in cases) {
    w <- collect_warnings(bexolt:::warn_convergence(case$fit))
    if (is.na(case$msg)) {
      expect_length(w$messages, 0L)
    } else {
      expect_match(w$messages, case$msg, all = FALSE, label = case$msg)
      expect_true(all(w$classes == "bexolt_convergence_warning"), label = case$msg)
    }
  }
  expect_true(convergence(mixed)$ok)
  expect_identical(convergence(mixed)$chain_group, c(1L, 1L))
  cv <- convergence(two)
  expect_identical(cv$chain_group, c(1L, 2L))
  expect_identical(names(cv$separation), "c[1]")
  expect_false(cv$ok)
  expect_false(any(grepl("Run longer", collect_warnings(bexolt:::warn_convergence(two))$messages)))
  cv <- convergence(lower)
  expect_equal(cv$mode_spread, 15.5)
  expect_false(cv$ok)
  expect_true(is.na(convergence(drawless(small_fit()))$ok))
})

test_that("bexolt(), add_component() and extend_fit() check the fits they return", {
  # Chains of 40 draws have not mixed.
  sim <- sim_fixture()
  fit <- NULL
  calls <- list(
    bexolt = function() fit <<- bexolt(sim, niter = 60, nburn = 20, chains = 2, seed = 1),
    add_component = function() add_component(fit),
    extend_fit = function() extend_fit(fit, niter = 20),
    plain = function() bexolt(sim, niter = 60, nburn = 20, chains = 2, explore = FALSE, seed = 1)
  )
  for (nm in names(calls)) {
    w <- collect_warnings(calls[[nm]]())
    expect_match(w$messages, "R-hat exceeds 1.01|effective sample size is below", all = FALSE,
      label = nm)
    expect_true(all(w$classes == "bexolt_convergence_warning"), label = nm)
  }
})

test_that("the pre-aligned starts seed the exploration, unless asked not to", {
  sim <- sim_fixture()
  fit <- function(explore) {
    suppressWarnings(bexolt(sim, niter = 40, nburn = 20, chains = 2, cores = 1, seed = 3,
      explore = explore))
  }
  off <- fit(list(align = FALSE))
  expect_identical(off$explore[[1]]$start, c("data", rep("prior", 7)))
  on <- fit(TRUE)
  m <- on$model
  starts <- bexolt:::aligned_starts(m, NULL, 1L)
  na <- length(starts)
  expect_identical(on$explore[[1]]$start[seq_len(na)], rep("aligned", na))
  # The aligned chains start where the search put them: their tuned scales
  # and first state come from continued runs, so their best states differ
  # from the unaligned fit's.
  expect_false(identical(on$explore[[1]]$logpost[seq_len(na)], off$explore[[1]]$logpost[seq_len(na)]))
  expect_error(fit(list(align = 2)), "explore\\$align", class = "bexolt_error")
})

test_that("the production runs again only when a chain sits a mode gap below the best", {
  chain <- function(best) list(logpost = c(best - 3, best), theta = matrix(c(0.3, 0.7), 2, 2))
  cases <- list(
    # production chains within the gap of each other and of the jumps
    list(top = c(10, 0, 5, 2), nprod = 4L, want = NULL),
    list(top = c(10, 0, 8, 14), nprod = 3L, want = NULL),
    # one production chain 16 below another: the rerun starts from those
    # within the walk's gap of the best, in rank order, recycled
    list(top = c(20, 4, 18, 19), nprod = 4L, want = c(1L, 4L, 3L, 1L)),
    # a jump chain 16 above every production chain wins them all
    list(top = c(0, 1, 2, 3, 19), nprod = 4L, want = rep(5L, 4L))
  )
  for (cs in cases) {
    got <- bexolt:::rerun_sources(lapply(cs$top, chain), cs$nprod, 4L, bexolt:::walk_gap)
    expect_identical(got, cs$want, label = paste(cs$top, collapse = ", "))
  }
})

test_that("the joint placements put the components on the features and on an even tiling", {
  expect_equal(bexolt:::tile_placements(c(0.25, 0.75)),
    data.frame(centre = c(0.25, 0.75), left = c(0, 0.5), right = c(0.5, 1)))
  set.seed(11)
  d <- simulate_curves(8, 40, centre = c(0.3, 0.65), left = c(0.15, 0.5), right = c(0.45, 0.8))
  model <- list(time = d$time, y = d$y)
  cen <- bexolt:::feature_centres(model, 2L)
  starts <- bexolt:::joint_starts(model, 2L)
  # The even tiling is a start of its own only where the features are
  # elsewhere.
  expect_length(starts, if (max(abs(cen - c(0.25, 0.75))) > 0.05) 2L else 1L)
  for (st in starts) {
    expect_identical(st$kind, "joint")
    expect_length(st$theta, (8 + 2) * 2 + 1)
  }
})

test_that("chains holding the components in another order are not mixed in production", {
  # Two components; each chain's draws have their centres in one order.
  chain <- function(best, centres) {
    list(logpost = c(best - 3, best), theta = rbind(centres, centres))
  }
  found <- list(chain(20, c(0.3, 0.7)), chain(19, c(0.7, 0.3)), chain(18, c(0.3, 0.7)),
    chain(19.5, c(0.7, 0.3)))
  expect_identical(bexolt:::component_order(found, 2L), c("1,2", "2,1", "1,2", "2,1"))
  expect_identical(bexolt:::production_sources(c(20, 19, 18, 19.5), 4L, 5,
    bexolt:::component_order(found, 2L)), c(1L, 3L, 1L, 3L))
  # The production chains agree on the mode but not on the order: rerun.
  expect_identical(bexolt:::rerun_sources(found, 4L, 4L, 5, K = 2L), c(1L, 3L, 1L, 3L))
  # One order, one mode: no rerun.
  expect_null(bexolt:::rerun_sources(found[c(1, 3)], 2L, 2L, 5, K = 2L))
  # A component that wanders past the other (its mean centre differs from
  # chain to chain, its best states in either order) is no reason either.
  wander <- list(chain(20, c(0.5, 0.6)), chain(19.5, c(0.5, 0.9)), chain(19.8, c(0.5, 0.45)))
  expect_false(bexolt:::swapped_chains(wander, 2L, 1))
  expect_null(bexolt:::rerun_sources(wander, 3L, 3L, 5, K = 2L))
  expect_length(bexolt:::all_orders(3L), 6L)
  expect_identical(bexolt:::all_orders(3L)[[1]], 1:3)
  expect_length(unique(bexolt:::all_orders(4L)), 24L)
})

test_that("a chain that begins its draws in another mode runs again", {
  steady <- function(level) list(logpost = rep(level, 100), theta = matrix(0.5, 100, 1))
  late <- list(logpost = c(rep(-30, 40), rep(10, 60)), theta = matrix(0.5, 100, 1))
  expect_true(bexolt:::late_chains(list(steady(10), late)))
  expect_false(bexolt:::late_chains(list(steady(10), steady(0))))
  # The late chain reached the same best state as the others: only its
  # beginning says it came from elsewhere.
  expect_identical(bexolt:::rerun_sources(list(steady(10), steady(9.5), late), 3L, 3L, 5),
    c(1L, 3L, 2L))
  expect_null(bexolt:::rerun_sources(list(steady(10), steady(9.5)), 2L, 2L, 5))
})

test_that("a curve's best fit on the jump grid stays small with many components", {
  # The grid of a shift and K amplitudes grows as 7^K; past 2e5 points it is
  # searched one axis at a time. On a separable misfit that finds the grid's
  # own best, and with eleven axes it scores a few hundred points, not 7^11.
  scored <- 0
  score <- function(g) {
    scored <<- scored + nrow(g)
    target <- rep(c(0.3, -0.2, 0.55), length.out = ncol(g))
    m <- rowSums((g - matrix(target, nrow(g), ncol(g), byrow = TRUE))^2)
    b <- which.min(m)
    list(values = g[b, ], misfit = m[b])
  }
  axes <- rep(list(seq(-0.9, 0.9, length.out = 7)), 6)
  full <- bexolt:::grid_best(axes, score)
  expect_identical(scored, 7^6)
  expect_equal(unname(bexolt:::grid_best(axes, score, most = 100)$values), unname(full$values))
  scored <- 0
  many <- bexolt:::grid_best(rep(list(seq(-0.9, 0.9, length.out = 7)), 11), score)
  expect_lt(scored, 1000)
  expect_equal(unname(many$values), rep(c(0.3, -0.3, 0.6), length.out = 11))
})

test_that("a curve moved far from where it fits gets a hop back, and hops merge per curve", {
  with_seed(3, sim <- simulate_curves(8L, 50L, sigma = 0.02))
  curves <- bexolt:::as_curves(sim$y, sim$time)
  a <- bexolt:::check_run_args(
    N = 8L, T = 50L, ncomp = 1, nbump = 0, niter = 4, nburn = 0, nsweep = 1, priorsd = 0.5,
    chains = 1, explore = FALSE, cores = 1, seed = 1, verbose = FALSE, progress = FALSE,
    weight = "curve"
  )
  model <- bexolt:::new_model(curves, a, NULL, FALSE, "offset")
  tr <- sim$truth
  theta <- bexolt:::join_theta(list(
    centre = tr$centre, left = tr$left, right = tr$right,
    amp = matrix(tr$amp[-8L], nrow = 1L), sigma = tr$sigma
  ))
  truth <- list(theta = theta, shift = tr$shift[-8L])
  # At the truth no curve fits far better elsewhere.
  expect_null(bexolt:::curve_hops(model, 1L, truth))
  # Curve 3 moved by 0.1 of the range and 0.7 in amplitude (the others by
  # -1/7 of that, which keeps the sums): its hop leads back.
  move <- c(0.1, 0.7)
  moved <- bexolt:::jump_curve(model, 1L, truth, 3L,
    bexolt:::curve_params(truth, 8L, 1L)[, 3L] + move)
  h <- bexolt:::curve_hops(model, 1L, moved)
  expect_true(3 %in% h[, 1L])
  expect_equal(unname(h[h[, 1L] == 3, -1L]), -move, tolerance = 0.15)
  expect_lt(attr(h, "gain")[h[, 1L] == 3], 0.8)
  # Merged: one row per curve, the one that gains most, the best first,
  # at most `most` curves; nothing found gives no hops.
  one <- structure(rbind(c(3, 0.1, 0.5), c(5, 0, -0.4)), gain = c(0.5, 0.7))
  two <- structure(rbind(c(5, 0.02, -0.6), c(6, 0.1, 0.3)), gain = c(0.3, 0.75))
  expect_identical(bexolt:::merge_hops(list(one, NULL, two)),
    c(5, 0.02, -0.6, 3, 0.1, 0.5, 6, 0.1, 0.3))
  expect_identical(bexolt:::merge_hops(list(one, two), most = 1L), c(5, 0.02, -0.6))
  expect_null(bexolt:::merge_hops(list(NULL, NULL)))
})
