# ---- as_curves(): the three input forms ---------------------------------------

test_that("a matrix, a time matrix, a long data frame and a list give the same fit", {
  sim <- sim_fixture()
  # Rows shuffled within and between curves (each curve's are sorted by
  # time) and ids given as strings in an order unlike their sort order.
  ids <- c("d", "b", "c", "a")
  long <- data.frame(
    id = rep(ids, each = 25), t = as.vector(sim$time), v = as.vector(sim$y)
  )
  long <- long[with_seed(4, sample(nrow(long))), ]
  first <- match(ids, long$id) # curves in the order ids first appear

  long <- long[c(first, setdiff(seq_len(nrow(long)), first)), ]
  run <- function(...) suppressWarnings(bexolt(..., niter = 60, nburn = 20, chains = 2, seed = 9))
  ref <- run(sim$y, sim$time[, 1])
  fits <- list(
    time_matrix = run(sim$y, sim$time),
    list = run(sim)
  )
  for (nm in names(fits)) {
    expect_true(same_chains(ref, fits[[nm]]), label = nm)
  }
  # The curves of a long data frame are taken in the order of their ids.
  sorted <- order(ids)
  expect_true(same_chains(
    run(sim$y[, sorted], sim$time[, 1]), run(long, columns = c("id", "t", "v"))
  ))
  expect_identical(run(long, columns = c("id", "t", "v"))$model$names, sort(ids))
})

test_that("curves of a long data frame follow their ids, and shuffled rows give the same draws", {
  sim <- sim_fixture()
  long <- function(id) {
    data.frame(curve = rep(id, each = 25), time = as.vector(sim$time), value = as.vector(sim$y))
  }
  run <- function(d) suppressWarnings(bexolt(d, niter = 40, nburn = 20, chains = 2, cores = 1, seed = 5))
  cases <- list(
    numbers = list(id = c(10, 2, 33, 1), names = c("1", "2", "10", "33")),
    strings = list(id = c("b10", "B2", "a", "b2"), names = c("B2", "a", "b10", "b2")),
    factor = list(
      id = factor(c("x", "y", "z", "w"), levels = c("z", "x", "w", "y")),
      names = c("z", "x", "w", "y")
    )
  )
  for (nm in names(cases)) {
    d <- long(cases[[nm]]$id)
    shuffled <- d[with_seed(7, sample(nrow(d))), ]
    a <- run(d)
    b <- run(shuffled)
    expect_identical(a$model$names, cases[[nm]]$names, label = nm)
    expect_true(same_chains(a, b), label = paste(nm, "shuffled"))
    expect_identical(as.array(a), as.array(b), label = nm)
  }
})

test_that("constant curves and curves flatter than the noise are refused by name", {
  sim <- sim_fixture()
  y <- sim$y
  flat <- y
  flat[, 3] <- 2.5
  tiny <- y
  tiny[, 2] <- 1 + 1e-4 * sin(seq_len(25))
  named <- y
  colnames(named) <- c("p", "q", "r", "s")
  named[, "s"] <- 0
  two <- y
  two[, c(1, 4)] <- c(rep(1, 25), rep(3, 25))
  df <- data.frame(id = rep(c("u", "v", "w", "x"), each = 25), t = as.vector(sim$time),
    v = as.vector(flat))
  cases <- list(
    list(y = flat, msg = "curve \"3\" is constant.*`y\\[, -3\\]`"),
    list(y = tiny, msg = "curve \"2\" is constant or varies less than the noise.*`y\\[, -2\\]`"),
    list(y = named, msg = "curve \"s\" is constant.*!colnames\\(y\\) %in% c\\(\"s\"\\)"),
    list(y = two, msg = "curves \"1\", \"4\" are constant.*`y\\[, -c\\(1, 4\\)\\]`"),
    list(y = df, msg = "curve \"w\" is constant.*`y\\[!y\\$id %in% c\\(\"w\"\\), \\]`",
      columns = c("id", "t", "v"))
  )
  for (case in cases) {
    args <- list(case$y, niter = 10)
    if (is.matrix(case$y)) args$time <- sim$time[, 1]
    if (!is.null(case$columns)) args$columns <- case$columns
    err <- expect_error(do.call(bexolt, args), class = "bexolt_error")
    expect_match(conditionMessage(err), case$msg)
    expect_identical(err$arg, "y")
  }
  # In a list, the hint names the list's elements.
  sl <- sim
  sl$y[, 1] <- 0
  expect_error(bexolt(sl, niter = 10), "`y\\$y\\[, -1\\]`", class = "bexolt_error")
  # Identical curves are fine, and so is a curve of a third of the others'
  # amplitude.
  same <- y
  same[, 2] <- same[, 1]
  small <- y
  small[, 4] <- small[, 4] / 3
  for (ok in list(same, small)) {
    expect_no_error(suppressWarnings(bexolt(ok, sim$time[, 1], niter = 4, chains = 1,
      explore = FALSE, seed = 1)))
  }
})

test_that("the user's objects are left as they were", {
  sim <- sim_fixture()
  before <- sim
  fit <- suppressWarnings(bexolt(sim$y, sim$time, nbump = 1, niter = 30, nburn = 10, seed = 1))
  expect_identical(sim, before)
})

# ---- missing values -------------------------------------------------------------

test_that("na_action drops incomplete curves or fills interior gaps, and says so", {
  sim <- sim_fixture()
  y <- sim$y
  tt <- sim$time[, 1]
  holes <- y
  holes[c(5, 6), 2] <- NA
  holes[12, 3] <- NA
  run <- function(...) suppressWarnings(bexolt(..., niter = 30, nburn = 10, chains = 1, seed = 3))

  expect_message(dropped <- run(holes, tt, na_action = "drop"),
    "left out 2 curves with missing values: \"2\", \"3\"", class = "bexolt_data_message")
  expect_identical(dropped$model$values, y[, c(1, 4)])
  expect_identical(dropped$model$names, c("1", "4"))

  expect_message(filled <- run(holes, tt, na_action = "interpolate"),
    "interpolated 3 missing values in 2 curves: \"2\", \"3\"", class = "bexolt_data_message")
  want <- holes
  want[5:6, 2] <- approx(tt[-(5:6)], y[-(5:6), 2], xout = tt[5:6])$y
  want[12, 3] <- (y[11, 3] * (tt[13] - tt[12]) + y[13, 3] * (tt[12] - tt[11])) / (tt[13] - tt[11])
  expect_equal(filled$model$values, want)
  expect_identical(filled$model$values[, c(1, 4)], y[, c(1, 4)])

  # A long data frame whose NA rows were removed: the short curves go.
  long <- data.frame(curve = rep(1:4, each = 25), time = rep(tt, 4), value = as.vector(holes))
  expect_message(short <- run(long[!is.na(long$value), ], na_action = "drop"),
    "left out 2 curves with fewer points than the others \\(25\\): \"2\", \"3\"")
  expect_true(same_chains(short, dropped))
  # With the NA rows kept, interpolation fills them as for the matrix.
  expect_message(kept <- run(long, na_action = "interpolate"), "interpolated 3 missing values")
  expect_true(same_chains(kept, filled))
  # Complete data change nothing and report nothing.
  expect_no_message(run(y, tt, na_action = "interpolate"))
})

# ---- inputs that are easy to get wrong ----------------------------------------

test_that("dates and date-times are taken as times from the first, with the unit named", {
  sim <- sim_fixture()
  y <- sim$y
  days <- round(sim$time[, 1] * 100)
  run <- function(...) suppressWarnings(bexolt(..., niter = 30, nburn = 10, chains = 1,
    explore = FALSE, seed = 3))
  ref <- run(y, days)
  cases <- list(
    Date = list(time = as.Date("2021-03-01") + days, unit = "days since 2021-03-01", scale = 1),
    POSIXct = list(
      time = as.POSIXct("2021-03-01 06:00:00", tz = "UTC") + 60 * days,
      unit = "seconds since 2021-03-01 06:00:00 UTC", scale = 60
    ),
    difftime = list(time = as.difftime(days, units = "days"), unit = "days", scale = 1)
  )
  for (nm in names(cases)) {
    case <- cases[[nm]]
    fit <- run(y, case$time)
    expect_identical(fit$model$time[, 1], days * case$scale, label = nm)
    expect_identical(fit$model$labels[["time"]], sprintf("time (%s)", case$unit), label = nm)
    if (case$scale == 1) expect_true(same_chains(ref, fit), label = nm)
  }
  # In a long data frame the time column may be dates as well.
  long <- data.frame(curve = rep(1:4, each = 25), when = rep(cases$Date$time, 4),
    value = as.vector(y))
  fit <- run(long, columns = c("curve", "when", "value"))
  expect_true(same_chains(ref, fit))
  expect_identical(fit$model$labels[["time"]], "when (days since 2021-03-01)")
})

test_that("repeated ids, missing shared times and wide frames are refused with what to do", {
  sim <- sim_fixture()
  long <- data.frame(curve = rep(1:4, each = 25), time = as.vector(sim$time),
    value = as.vector(sim$y))
  twice <- long
  twice$curve[twice$curve == 3] <- 2
  gap <- sim$time[, 1]
  gap[c(4, 9)] <- NA
  wide <- as.data.frame(sim$y)
  cases <- list(
    list(args = list(twice), arg = "y",
      msg = "the times of curve \"2\" repeat: it has 50 rows.*an id of its own"),
    list(args = list(sim$y, gap), arg = "time",
      msg = "rows 4, 9; as `time` is shared by all curves.*bexolt\\(y\\[keep, \\], time\\[keep\\]\\)"),
    list(args = list(sim$y, gap, na_action = "drop"), arg = "time",
      msg = "would leave out every curve"),
    list(args = list(list(y = sim$y, time = gap), na_action = "interpolate"), arg = "time",
      msg = "fills values, not times"),
    list(args = list(wide), arg = "y", msg = "looks like a wide data frame.*`as.matrix\\(y\\)`")
  )
  for (case in cases) {
    err <- expect_error(do.call(bexolt, c(case$args, niter = 10)), class = "bexolt_error")
    expect_match(conditionMessage(err), case$msg)
    expect_identical(err$arg, case$arg)
    # The old messages misled: none counts points or offers to drop curves.
    expect_no_match(conditionMessage(err), "has 25 and curve|pass `na_action = \"drop\"`")
  }
  # A frame with a column of curve ids is read as a long one, as before.
  names(long)[2] <- "t"
  expect_error(bexolt(long, niter = 10), "missing: time")
})
