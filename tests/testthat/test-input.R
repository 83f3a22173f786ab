# ---- as_curves(): the three input forms ---------------------------------------

test_that("a matrix, a time matrix, a long data frame and a list give the same fit", {
  sim <- sim_fixture()
  # Rows shuffled between curves (but kept in time order within each) and
  # ids given as strings in an order unlike their sort order.
  ids <- c("d", "b", "c", "a")
  long <- data.frame(
    id = rep(ids, each = 25), t = as.vector(sim$time), v = as.vector(sim$y)
  )
  long <- long[order(rep(1:25, 4), rep(1:4, each = 25)), ]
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
