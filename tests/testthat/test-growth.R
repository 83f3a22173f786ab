# ---- the data set --------------------------------------------------------------

test_that("berkeley_growth holds every child at the same 31 ages", {
  d <- berkeley_growth
  expect_identical(levels(d$sex), c("boy", "girl"))
  ages <- tapply(d$age, d$child, function(a) paste(a, collapse = " "))
  expect_length(unique(ages), 1L)
  expect_identical(as.vector(table(d$sex[!duplicated(d$child)])), c(39L, 54L))
  # Each child has one sex, and heights grow (by at most a measurement error
  # of a few mm backwards).
  expect_true(all(tapply(d$sex, d$child, function(s) length(unique(s))) == 1L))
  expect_true(all(tapply(d$height, d$child, function(h) min(diff(h))) > -0.5))
})

# ---- velocity curves -----------------------------------------------------------

test_that("growth velocities come per child on the requested ages", {
  girls <- growth_velocity(berkeley_growth, sex = "girl")
  expect_identical(dim(girls$y), c(71L, 54L))
  expect_identical(colnames(girls$y), sprintf("girl%02d", 1:54))
  expect_identical(girls$time, seq(4, 18, length.out = 71))
  expect_true(all(girls$sex == "girl"))
  both <- growth_velocity(berkeley_growth, ages = c(5, 10, 15), df = 8)
  expect_identical(dim(both$y), c(3L, 93L))
  expect_identical(as.vector(table(both$sex)), c(39L, 54L))
  # bexolt() reads the list as it is.
  curves <- bexolt:::as_curves(girls)
  expect_identical(curves$names, colnames(girls$y))
  expect_identical(curves$time[, 54], girls$time)
})

test_that("velocities are the derivative of height: they integrate to the growth", {
  ages <- seq(4, 18, length.out = 281)
  v <- growth_velocity(berkeley_growth, ages = ages)
  h <- 0.05 * (colSums(v$y) - (v$y[1, ] + v$y[281, ]) / 2)
  d <- berkeley_growth
  gain <- tapply(d$height[d$age == 18], d$child[d$age == 18], sum) -
    tapply(d$height[d$age == 4], d$child[d$age == 4], sum)
  # The spline smooths the measurements, so its gain differs from the
  # measured one (50 to 75 cm) by a little.
  expect_lt(max(abs(h - gain[names(h)])), 2)
})

test_that("the pubertal peak comes at the known ages", {
  for (case in list(c(sex = "girl", age = 11.5), c(sex = "boy", age = 13.4))) {
    v <- growth_velocity(berkeley_growth, sex = case[["sex"]])
    later <- v$time > 8
    peak <- v$time[later][apply(v$y[later, ], 2, which.max)]
    expect_lt(abs(mean(peak) - as.numeric(case[["age"]])), 0.3, label = case[["sex"]])
    expect_gt(sd(peak), 0.7, label = case[["sex"]])
  }
})

test_that("bad input is refused with a message naming the argument", {
  d <- berkeley_growth
  bad_height <- d
  bad_height$height[5] <- NA
  cases <- list(
    list(args = list(data = as.matrix(d[, 3:4])), arg = "data"),
    list(args = list(data = d[, c("child", "age")]), arg = "data"),
    list(args = list(data = bad_height), arg = "data"),
    list(args = list(data = d, sex = "woman"), arg = "sex"),
    list(args = list(data = d, sex = 1), arg = "sex"),
    list(args = list(data = d, ages = c(4, 19)), arg = "ages"),
    list(args = list(data = d, ages = c(10, 5)), arg = "ages"),
    list(args = list(data = d, df = 40), arg = "df"),
    list(args = list(data = d, df = 1), arg = "df"),
    list(args = list(data = d[d$child == "girl01", ]), arg = "data")
  )
  for (case in cases) {
    err <- tryCatch(do.call(growth_velocity, case$args), bexolt_error = function(e) e)
    expect_s3_class(err, "bexolt_error")
    expect_identical(err$arg, case$arg, label = paste(deparse(case$args[-1]), collapse = ""))
  }
})
