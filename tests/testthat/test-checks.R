# ---- bexolt(): bad input ------------------------------------------------------

test_that("every bad input is refused before the sampler runs, naming its argument", {
  d <- check_curves_fixture()
  y <- d$y
  tt <- d$time
  with_na <- y
  with_na[3, 2] <- NA
  with_inf <- y
  with_inf[5, 1] <- Inf
  flat <- y
  flat[, 1:3] <- 2
  tied <- matrix(tt, length(tt), ncol(y))
  tied[6, 2] <- tied[5, 2]
  long <- data.frame(
    curve = rep(1:4, each = 25), time = rep(tt, 4), value = as.vector(y)
  )
  short <- long[-7, ]
  repeated <- long
  repeated$time[31] <- repeated$time[30]
  long_na <- long
  long_na$value[c(3, 40)] <- NA
  edge_na <- y
  edge_na[1, 2] <- NA
  mostly_na <- y
  mostly_na[2, 1:3] <- NA
  gap <- (max(tt) - min(tt)) / 100

  cases <- list(
    list(args = list(y = matrix(letters[1:20], 10)), arg = "y", msg = "numeric matrix"),
    list(args = list(y = with_na), arg = "y",
      msg = "missing values \\(NA\\) in 1 of 4 curves: curve \"2\" \\(point 3\\).*`na_action = \"drop\"`"),
    list(args = list(y = with_inf), arg = "y", msg = "found Inf at point 5 of curve 1"),
    list(args = list(y = y[, 1, drop = FALSE]), arg = "y", msg = "at least 2 curves"),
    list(args = list(y = y[1, , drop = FALSE]), arg = "y", msg = "at least 2 points"),
    list(args = list(y = y, time = tt[-1]), arg = "time", msg = "one time per row of `y` \\(25\\), not 24"),
    list(args = list(y = y, time = tied[, 1:3]), arg = "time", msg = "25 points x 4 curves"),
    list(args = list(y = y, time = c(NaN, tt[-1])), arg = "time",
      msg = "`time` has missing values \\(NA\\) at row 1; as `time` is shared by all curves"),
    list(args = list(y = y, time = tied), arg = "time", msg = "curve 2 has time .* at point 6"),
    list(args = list(y = y, time = rev(tt)), arg = "time", msg = "increase strictly"),
    list(args = list(y = flat, time = tt), arg = "y", msg = "vary over its first N-1 curves"),
    list(args = list(y = short), arg = "y",
      msg = "same number of points .*curve \"1\" has 24 .*keep them with the value NA"),
    list(args = list(y = long[, -3]), arg = "y", msg = "missing: value"),
    list(args = list(y = repeated), arg = "y", msg = "`y` column `time` must increase strictly within each curve; curve 2"),
    # Orientation: curves must be columns.
    list(args = list(y = t(y), time = tt), arg = "y", msg = "`y` looks transposed: `time` has 25 values, as many as `y` has columns"),
    list(args = list(y = t(y)), arg = "y", msg = "`y` may be transposed: it has 4 rows and 25 columns.*pass t\\(y\\)"),
    list(args = list(y = y, time = t(tied)), arg = "time", msg = "look transposed against each other"),
    # Missing values: which curves, and what to do.
    list(args = list(y = long_na), arg = "y",
      msg = "`y` column `value` has missing values \\(NA\\) in 2 of 4 curves: curve \"1\" \\(point 3\\), curve \"2\" \\(point 15\\)"),
    list(args = list(y = edge_na, time = tt, na_action = "interpolate"), arg = "y",
      msg = "cannot be interpolated.*curve \"2\" \\(point 1\\).*`na_action = \"drop\"`"),
    list(args = list(y = y, time = c(NaN, tt[-1]), na_action = "interpolate"), arg = "time",
      msg = "missing values \\(NA\\) at row.*fills values, not times"),
    list(args = list(y = mostly_na, na_action = "drop"), arg = "y", msg = "only 1 of 4 curves remain"),
    list(args = list(y = y, na_action = "omit"), arg = "na_action", msg = "one of \"error\""),
    list(args = list(y = long, time = tt), arg = "time", msg = "must be NULL"),
    list(args = list(y = y, niter = 0), arg = "niter", msg = "whole number >= 1.*not 0"),
    list(args = list(y = y, niter = 2.5), arg = "niter", msg = "not 2.5"),
    list(args = list(y = y, niter = "100"), arg = "niter", msg = "not \"100\""),
    list(args = list(y = y, niter = 3e9), arg = "niter", msg = "<= 2147483647"),
    list(args = list(y = y, nburn = -1), arg = "nburn", msg = ">= 0"),
    list(args = list(y = y, nsweep = 0), arg = "nsweep", msg = ">= 1"),
    list(args = list(y = y, ncomp = 0), arg = "ncomp", msg = ">= 1"),
    list(args = list(y = y, nbump = -1), arg = "nbump", msg = ">= 0"),
    list(args = list(y = y, priorsd = 0), arg = "priorsd", msg = "> 0, not 0"),
    list(args = list(y = y, priorsd = -1), arg = "priorsd", msg = "> 0, not -1"),
    list(args = list(y = y, priorsd = NA_real_), arg = "priorsd", msg = "not NA"),
    list(args = list(y = y, chains = 0), arg = "chains", msg = ">= 1"),
    list(args = list(y = y, seed = 1.5), arg = "seed", msg = "whole number"),
    list(args = list(y = y, seed = "a"), arg = "seed", msg = "whole number"),
    list(args = list(y = y, verbose = NA), arg = "verbose", msg = "TRUE or FALSE"),
    list(args = list(y = y, progress = "yes"), arg = "progress", msg = "TRUE or FALSE"),
    # The sampler's limits: chain lengths and window counts in 32 bits.
    list(args = list(y = y, niter = 2e9, nburn = 0), arg = "niter", msg = "limit of 2147483647 values per chain"),
    list(args = list(y = y, nsweep = 2e8, ncomp = 1), arg = "nsweep", msg = "below 2\\^32"),
    list(args = list(y = y, ncomp = 2, niter = 100, nburn = 100), arg = "nburn", msg = "`nburn` must be less than `niter`"),
    # Starting bumps: order, spacing and bounds as the bump moves need them.
    list(args = list(y = y, time = tt, nbump = 28), arg = "nbump", msg = "at most 27"),
    list(args = list(y = y, time = tt, bumpstart = c(0.2, 0.1, 0.5)), arg = "bumpstart", msg = "left of bump 1 is 0.2"),
    list(args = list(y = y, time = tt, bumpstart = c(0.1, 0.1 + gap / 2, 0.5)), arg = "bumpstart", msg = "left of bump 1"),
    list(args = list(y = y, time = tt, bumpstart = c(0.1, 0.3, 0.5, 0.5, 0.6, 0.7)), arg = "bumpstart", msg = "bump 1|bump 2"),
    list(args = list(y = y, time = tt, bumpstart = c(-0.05, 0.3, 0.5)), arg = "bumpstart", msg = "left of bump 1 is -0.05"),
    list(args = list(y = y, time = tt, bumpstart = c(0.1, 0.3, 1.2)), arg = "bumpstart", msg = "right of bump 1 is 1.2"),
    list(args = list(y = y, time = tt, bumpstart = matrix(1:4, 2)), arg = "bumpstart", msg = "3 columns"),
    list(args = list(y = y, time = tt, nbump = 2, bumpstart = c(0.1, 0.3, 0.5)), arg = "bumpstart", msg = "`nbump` = 2 bumps, not 1")
  )
  for (case in cases) {
    label <- paste(names(case$args), collapse = ", ")
    err <- tryCatch(do.call(bexolt, case$args), error = identity)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, case$arg, label = paste("arg for", case$msg))
    expect_match(conditionMessage(err), case$msg, label = paste(label, ":", case$msg))
    expect_match(conditionMessage(err), paste0("`", case$arg, "`"), fixed = TRUE)
  }
})

test_that("niter <= nburn is refused naming both, and nburn defaults to half of niter", {
  d <- check_curves_fixture()
  for (case in list(c(50, 50), c(10, 1000), c(1, 1))) {
    err <- expect_error(
      bexolt(d$y, d$time, niter = case[1], nburn = case[2], seed = 1),
      class = "bexolt_error"
    )
    expect_match(conditionMessage(err), sprintf(
      "`nburn` must be less than `niter`.*`nburn` = %s and `niter` = %s", case[2], case[1]
    ))
    expect_identical(err$arg, "nburn")
  }
  # Without nburn a fit always holds draws: half of niter is burn-in.
  for (niter in c(1, 10, 31)) {
    fit <- suppressWarnings(bexolt(d$y, d$time, niter = niter, chains = 1, cores = 1, seed = 1))
    expect_equal(fit$settings$nburn, niter %/% 2, label = paste("niter", niter))
    expect_identical(nrow(fit$chains[[1]]$theta), as.integer(niter - niter %/% 2))
    expect_output(suppressWarnings(print(summary(fit))), "bexolt posterior")
  }
  # A fit without draws (made before runs had to store some) says so.
  empty <- drawless(fit)
  expect_output(print(empty), "0 stored draws")
  expect_error(summary(empty), class = "bexolt_error")
  expect_error(add_component(empty), "no stored draws|has none", class = "bexolt_error")
  # Growing a fit: a new niter without nburn burns in half of it.
  base <- suppressWarnings(bexolt(d$y, d$time, niter = 40, chains = 1, cores = 1, seed = 1))
  grown <- suppressWarnings(add_component(base, niter = 10, cores = 1))
  expect_equal(grown$settings$nburn, 5)
  expect_equal(suppressWarnings(add_component(base, cores = 1))$settings$nburn, 20)
  # A fit made at bexolt()'s default length, extended or not, grows to the
  # default length of the larger model; a length the user chose is kept,
  # with its extensions.
  defaulted <- base
  defaulted$call$niter <- NULL
  expect_identical(bexolt:::grow_length(defaulted, 2L), bexolt:::default_lengths(2L))
  expect_identical(
    bexolt:::grow_length(suppressWarnings(extend_fit(defaulted, niter = 10, cores = 1)), 2L),
    bexolt:::default_lengths(2L)
  )
  expect_null(bexolt:::grow_length(base, 2L))
  expect_null(bexolt:::grow_length(suppressWarnings(extend_fit(base, niter = 10, cores = 1)), 2L))
  expect_error(add_component(base, niter = 10, nburn = 10, cores = 1), "`nburn` = 10 and `niter` = 10",
    class = "bexolt_error"
  )
})

test_that("a start from the user's alignment is checked argument by argument", {
  d <- check_curves_fixture()
  N <- ncol(d$y)
  trange <- diff(range(d$time))
  tmid <- mean(range(d$time))
  run <- function(start) bexolt(d$y, d$time, niter = 10, chains = 1, explore = FALSE, start = start)
  bad <- list(
    list(start = "a", msg = "`start` must be NULL, a numeric vector of 4 shifts"),
    list(start = list(shifts = rep(0, N)), msg = "`start` must be NULL, a numeric vector"),
    list(start = list(centre = tmid), msg = "`start` must be NULL, a numeric vector"),
    list(start = c(0, 0, 0), msg = "`start\\$shift` must hold 4 finite numbers, not a double"),
    list(start = c(0, NA, 0, 0), msg = "`start\\$shift` must hold 4 finite numbers"),
    list(start = c(0.3, 0, 0, -0.3) * trange,
      msg = "`start\\$shift` must lie, once centred.*curve \"1\" has 0.3"),
    list(start = list(shift = rep(0, N), centre = tmid),
      msg = "`centre`, `left` and `right` together.*it gives `centre`"),
    list(start = list(shift = rep(0, N), amp = rep(0, N)),
      msg = "together, or none of them \\(and then no `amp`\\)"),
    list(start = list(shift = rep(0, N), centre = tmid, left = tmid + 0.1, right = tmid + 0.2),
      msg = "`left` < `centre` < `right` within"),
    list(start = list(shift = rep(0, N), centre = tmid, left = min(d$time) - 0.2 * trange,
      right = tmid + 0.2), msg = "`left` < `centre` < `right` within"),
    list(start = list(shift = rep(0, N), centre = tmid, left = tmid - 0.1, right = tmid + 0.1,
      amp = c(0.5, 0.5, 0, 0)), msg = "`start\\$amp` must lie in \\[-1, 1\\] and sum to zero.*sums to 1"),
    list(start = list(shift = rep(0, N), centre = tmid, left = tmid - 0.1, right = tmid + 0.1,
      amp = c(1.5, -1.5, 0, 0)), msg = "`start\\$amp` must lie in \\[-1, 1\\]"),
    list(start = list(shift = rep(0, N), centre = "a", left = 0, right = 1),
      msg = "`start\\$centre` must hold 1 finite number")
  )
  for (case in bad) {
    err <- expect_error(run(case$start), class = "bexolt_error")
    expect_match(conditionMessage(err), case$msg)
    expect_identical(err$arg, "start")
  }
})

test_that("default bumps meet the library's spacing for every allowed count", {
  # The library refuses bumps closer than a hundredth of the time range, and
  # it measures the range on the first N-1 curves: give the last curve a
  # longer time axis so the two ranges differ.
  sim <- sim_fixture()
  tm <- sim$time
  tm[, 4] <- tm[, 4] * 1.3
  for (B in c(1, 2, 7, 27)) {
    expect_no_error(suppressWarnings(bexolt(sim$y, tm, nbump = B, niter = 3, nburn = 1, seed = 1)))
  }
})

test_that("the front end refuses the very starts the library refuses, naming the user's argument", {
  # check_start() scores the library's data-derived start before any chain
  # runs; the library makes the same check on every call. The two must agree
  # case by case: a start the front end lets through and the library refuses
  # ends a fit with the library's message, one that the front end refuses
  # and the library would run is a fit lost.
  with_seed(1, {
    N <- 60L
    time <- seq(0, 1, length.out = 4L)
    y <- outer(time, seq_len(N), function(t, j) sin(2 * pi * (t - 0.01 * j))) +
      rnorm(4L * N, sd = 0.05)
  })
  model_of <- function(time, weight, priorsd = 0.5) {
    curves <- bexolt:::as_curves(y, time)
    a <- bexolt:::check_run_args(
      N = N, T = 4L, ncomp = 1, nbump = 0, niter = 4, nburn = 0, nsweep = 1, priorsd = priorsd,
      chains = 1, explore = FALSE, cores = 1, seed = 1, verbose = FALSE, progress = FALSE,
      weight = weight
    )
    list(model = bexolt:::new_model(curves, a, NULL, FALSE, "none"), run = a$run)
  }
  cases <- list(
    list(time = time, weight = "pair", arg = NA),
    # The product of sixty shifts' prior densities overflows; their sum of
    # logs does not.
    list(time = time / 1e4, weight = "pair", arg = "time"),
    list(time = time / 1e4, weight = "curve", arg = NA),
    list(time = time * 1e300, weight = "pair", arg = "time"),
    list(time = time * 1e300, weight = "curve", arg = "priorsd"),
    list(time = time, weight = "curve", priorsd = 1e-300, arg = "y"),
    list(time = time * 1e-300, weight = "curve", arg = "y")
  )
  for (case in cases) {
    m <- do.call(model_of, case[setdiff(names(case), "arg")])
    label <- sprintf("time range %g, weight %s, priorsd %g", diff(range(case$time)),
      case$weight, if (is.null(case$priorsd)) 0.5 else case$priorsd)
    ours <- tryCatch(
      {
        bexolt:::check_start(m$model)
        NA_character_
      },
      bexolt_error = function(e) e$arg
    )
    expect_identical(ours, as.character(case$arg), label = label)
    job <- bexolt:::chain_job(m$model, 1L, m$run, double(29L * (N + 2L)),
      bexolt:::rng_streams(1L, 1L)[[1L]], "data")
    run <- function() withr::with_preserve_seed(bexolt:::run_chain_job(job))
    if (is.na(case$arg)) {
      expect_error(run(), NA, label = label)
    } else {
      expect_error(run(), "so the sampler could never move", label = label)
    }
  }
})
