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
  backwards <- long
  backwards$time[30:31] <- backwards$time[31:30]
  gap <- (max(tt) - min(tt)) / 100

  cases <- list(
    list(args = list(y = matrix(letters[1:20], 10)), arg = "y", msg = "numeric matrix"),
    list(args = list(y = with_na), arg = "y", msg = "found NA at point 3 of curve 2"),
    list(args = list(y = with_inf), arg = "y", msg = "found Inf at point 5 of curve 1"),
    list(args = list(y = y[, 1, drop = FALSE]), arg = "y", msg = "at least 2 curves"),
    list(args = list(y = y[1, , drop = FALSE]), arg = "y", msg = "at least 2 points"),
    list(args = list(y = y, time = tt[-1]), arg = "time", msg = "one time per row of `y` \\(25\\), not 24"),
    list(args = list(y = y, time = tied[, 1:3]), arg = "time", msg = "25 points x 4 curves"),
    list(args = list(y = y, time = c(NaN, tt[-1])), arg = "time", msg = "found NaN"),
    list(args = list(y = y, time = tied), arg = "time", msg = "curve 2 has time .* at point 6"),
    list(args = list(y = y, time = rev(tt)), arg = "time", msg = "increase strictly"),
    list(args = list(y = flat, time = tt), arg = "y", msg = "vary over its first N-1 curves"),
    list(args = list(y = short), arg = "y", msg = "same number of points"),
    list(args = list(y = long[, -3]), arg = "y", msg = "missing: value"),
    list(args = list(y = backwards), arg = "y", msg = "`y` column `time` must increase strictly within each curve; curve 2"),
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
    # The sampler's limits: chain lengths and window counts in 32 bits.
    list(args = list(y = y, niter = 2e9, nburn = 0), arg = "niter", msg = "limit of 2147483647 values per chain"),
    list(args = list(y = y, nsweep = 2e8, ncomp = 1), arg = "nsweep", msg = "below 2\\^32"),
    list(args = list(y = y, ncomp = 2, niter = 100, nburn = 100), arg = "nburn", msg = "when `ncomp` > 1"),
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

test_that("nburn >= niter warns that nothing is stored, and the empty fit says so", {
  d <- check_curves_fixture()
  expect_warning(
    fit <- bexolt(d$y, d$time, niter = 50, nburn = 50, seed = 1),
    class = "bexolt_warning"
  )
  expect_output(print(fit), "0 stored draws")
  expect_error(summary(fit), class = "bexolt_error")
  expect_error(add_component(fit), "no stored draws|has none", class = "bexolt_error")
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
