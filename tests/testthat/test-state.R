# ---- the layout of theta -----------------------------------------------------

test_that("theta splits into its blocks in the library's layout and back", {
  # N = 3, K = 2: centres at 0 and 1, left ends at 2 and 3, right ends at 4
  # and 5, component 0's amplitudes at 6 and 7, component 1's at 8 and 9,
  # sigma at 10.
  parts <- bexolt:::split_theta(0:10, N = 3, K = 2)
  expect_identical(parts$centre, 0:1)
  expect_identical(parts$left, 2:3)
  expect_identical(parts$right, 4:5)
  expect_identical(parts$amp, rbind(6:7, 8:9))
  expect_identical(parts$sigma, 10L)
  for (size in list(c(N = 2, K = 1), c(N = 5, K = 1), c(N = 4, K = 3))) {
    theta <- seq_len((size[["N"]] + 2) * size[["K"]] + 1) / 7
    back <- bexolt:::join_theta(bexolt:::split_theta(theta, size[["N"]], size[["K"]]))
    expect_identical(back, theta, label = paste(names(size), size, collapse = " "))
  }
})

# ---- the library's start -----------------------------------------------------

test_that("the R copy of the library's start is the state and scales the library starts from", {
  # A chain started at library_start() with its scales draws exactly what a
  # chain the library starts from the data draws: any element of the state or
  # of its proposal scales that differed (the noise level, a bump weight, the
  # scale of an end) would move the first proposals. Zero shifts as the
  # user's start take the rest of library_start(); the bumps check the
  # weights and their scales.
  sim <- sim_fixture()
  N <- ncol(sim$y)
  cases <- list(
    list(weight = "pair", nbump = 0),
    list(weight = "pair", nbump = 2),
    list(weight = "curve", nbump = 2)
  )
  for (case in cases) {
    fit <- function(...) {
      suppressWarnings(bexolt(sim, niter = 60, nburn = 30, chains = 2, cores = 1, seed = 3,
        explore = FALSE, weight = case$weight, nbump = case$nbump, ...))
    }
    expect_true(same_chains(fit(start = rep(0, N)), fit()),
      label = paste(names(case), case, collapse = ", "))
  }
})
