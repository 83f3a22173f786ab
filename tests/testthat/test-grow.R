# ---- lengths of each model size ---------------------------------------------

test_that("each model size runs its own default length when no length is given", {
  args <- function(explore, niter = 16000, nburn = 4000) {
    bexolt:::check_run_args(
      N = 4L, T = 20L, ncomp = 2L, nbump = 0L, niter = niter, nburn = nburn,
      nsweep = 1, priorsd = 0.5, chains = 2, explore = explore, cores = 1, seed = 1,
      verbose = FALSE, progress = FALSE, weight = "curve"
    )
  }
  a <- args(TRUE)
  lengths <- function(st) c(st$run$niter, st$run$nburn, st$explore$niter, st$explore$nburn)
  stage <- function(K, explore = TRUE) bexolt:::stage_settings(K, a, explore, staged = TRUE)
  expect_equal(lengths(stage(1L)), c(4000, 2000, 1000, 500))
  expect_equal(lengths(stage(2L)), c(16000, 4000, 2000, 1000))
  expect_equal(lengths(stage(3L)), c(24000, 4000, 2000, 1000))
  # One component of many curves runs longer; larger models already do.
  many <- function(K, N) lengths(bexolt:::stage_settings(K, a, TRUE, staged = TRUE, N = N))
  expect_equal(many(1L, 29L), c(4000, 2000, 1000, 500))
  expect_equal(many(1L, 30L), c(8000, 4000, 1000, 500))
  expect_equal(many(2L, 200L), lengths(stage(2L)))
  one <- stage(1L)
  same <- setdiff(names(a$run), c("niter", "nburn"))
  expect_identical(one$run[same], a$run[same])
  # The exploration's own settings stay the user's.
  expect_equal(stage(1L, list(chains = 3L))$explore$chains, 3L)
  # A length the user gives is the length of every run; plain chains stay plain.
  given <- args(TRUE, niter = 300, nburn = 100)
  expect_identical(bexolt:::stage_settings(1L, given, TRUE, staged = FALSE), given[c("run", "explore")])
  plain <- bexolt:::stage_settings(1L, args(FALSE), FALSE, staged = TRUE)
  expect_null(plain$explore)
  expect_equal(plain$run$niter, 4000)
})
