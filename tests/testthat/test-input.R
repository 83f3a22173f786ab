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
    data_frame = run(long, columns = c("id", "t", "v")),
    list = run(sim)
  )
  for (nm in names(fits)) {
    expect_true(same_chains(ref, fits[[nm]]), label = nm)
  }
  expect_identical(fits$data_frame$model$names, ids)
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
  expect_identical(dropped$model$y, y[, c(1, 4)])
  expect_identical(dropped$model$names, c("1", "4"))

  expect_message(filled <- run(holes, tt, na_action = "interpolate"),
    "interpolated 3 missing values in 2 curves: \"2\", \"3\"", class = "bexolt_data_message")
  want <- holes
  want[5:6, 2] <- approx(tt[-(5:6)], y[-(5:6), 2], xout = tt[5:6])$y
  want[12, 3] <- (y[11, 3] * (tt[13] - tt[12]) + y[13, 3] * (tt[12] - tt[11])) / (tt[13] - tt[11])
  expect_equal(filled$model$y, want)
  expect_identical(filled$model$y[, c(1, 4)], y[, c(1, 4)])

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
