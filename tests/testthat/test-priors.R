# ---- histogram_column(): the histogram rule -----------------------------------

test_that("a histogram covers its draws, integrates to 1 and has no empty bin", {
  x <- with_seed(3, c(rnorm(300, 0.3, 0.05), 0.6))
  cases <- list(
    list(x = x, lower = -1, upper = 1, margin = 0.01, label = "spread draws"),
    list(x = c(0.95, 0.99, 1), lower = -1, upper = 1, margin = 0.01, label = "at the upper limit"),
    list(x = rep(0.5, 10), lower = -1, upper = 1, margin = 0.01, label = "a chain that never moved")
  )
  for (case in cases) {
    h <- bexolt:::histogram_column(case$x, case$lower, case$upper, case$margin)
    expect_length(h$edges, 15)
    expect_true(all(case$x >= h$edges[1] & case$x <= h$edges[15]), label = case$label)
    expect_true(h$edges[1] >= case$lower && h$edges[15] <= case$upper, label = case$label)
    expect_true(all(diff(h$edges) > 0), label = case$label)
    expect_equal(sum(h$heights * diff(h$edges)), 1, label = case$label)
    expect_true(all(h$heights >= 0.05 / diff(range(h$edges)) * (1 - 1e-12)), label = case$label)
  }
  # The density follows the draws: the fullest bin holds the mode at 0.3.
  h <- bexolt:::histogram_column(x, -1, 1, 0.01)
  top <- which.max(h$heights)
  expect_true(h$edges[top] <= 0.33 && h$edges[top + 1] >= 0.27)
})

# ---- priortab_vector(): the layout the library reads ---------------------------

test_that("each older element's prior is read from its own column, and only it", {
  # With K = 2 and N = 3, zeroing the bin that holds an older element's value
  # must make the library's log posterior exactly 0 (zero prior), zeroing a
  # neighbouring bin or any column of the newest component must change
  # nothing. A transposed table or a wrong offset fails one of the two.
  sim <- with_seed(4, simulate_curves(ncurve = 3, npoint = 20))
  ranges <- bexolt:::data_ranges(sim$time, sim$y)
  draws <- with_seed(5, cbind(
    rnorm(200, 0.5, 0.02), rnorm(200, 0.2, 0.02), rnorm(200, 0.8, 0.02),
    rnorm(200, 0.3, 0.03), rnorm(200, -0.1, 0.03), rep(0.1, 200)
  ))
  priors <- bexolt:::build_priors(draws, K = 2, N = 3, ranges = ranges)
  theta <- c(0.5, 0.45, 0.2, 0.3, 0.8, 0.6, 0.3, -0.1, 0.1, -0.2, 0.1)
  value <- list(centre = 0.5, left = 0.2, right = 0.8, amp = c(0.3, -0.1))
  lp <- function(pr) {
    bexolt:::logpost_rc(
      tobs = sim$time, yobs = sim$y, N = 3, T = 20, K = 2, B = 0, priorsd = 0.5,
      priortab = bexolt:::priortab_vector(pr), theta = matrix(theta, 1),
      shift = matrix(c(0.01, -0.02), 1), vweight = matrix(0, 1, 0), vbump = matrix(0, 1, 0)
    )
  }
  base <- lp(priors)
  expect_true(is.finite(base) && base != 0)
  for (tb in names(value)) {
    older <- seq_along(value[[tb]])
    for (q in seq_len(ncol(priors[[tb]]$heights))) {
      pr <- priors
      if (q %in% older) {
        e <- pr[[tb]]$edges[, q]
        j <- findInterval(value[[tb]][q], e, left.open = TRUE, rightmost.closed = TRUE)
        pr[[tb]]$heights[j, q] <- 0
        expect_identical(lp(pr), 0, label = sprintf("%s column %d, bin %d", tb, q, j))
        pr <- priors
        pr[[tb]]$heights[if (j < 14) j + 1 else j - 1, q] <- 0
        expect_identical(lp(pr), base, label = sprintf("%s column %d, next bin", tb, q))
      } else {
        pr[[tb]]$heights[, q] <- 0
        expect_identical(lp(pr), base, label = sprintf("newest %s column %d", tb, q))
      }
    }
  }
})

# ---- growing: bexolt(ncomp = 2) and add_component() ---------------------------

test_that("a grown fit keeps every older element inside its histogram range", {
  fit <- grown_fit()
  d <- do.call(rbind, bexolt:::fit_draws(fit))
  pr <- fit$priors
  check <- function(values, edges, label) {
    expect_true(all(values >= edges[1] & values <= edges[15]), label = label)
  }
  check(d[, "c[1]"], pr$centre$edges[, 1], "c[1]")
  check(d[, "l[1]"], pr$left$edges[, 1], "l[1]")
  check(d[, "r[1]"], pr$right$edges[, 1], "r[1]")
  for (i in 1:3) {
    check(d[, sprintf("a[1,%d]", i)], pr$amp$edges[, i], sprintf("a[1,%d]", i))
  }
  # With the walk (the default under the weight) the older component carries
  # the model's own prior: flat over the whole allowed range of times, the
  # amplitudes' truncated normal.
  r <- fit$model$ranges
  expect_equal(range(pr$centre$edges[, 1]), c(r$tmin - 0.1 * r$trange, r$tmax + 0.1 * r$trange))
  expect_equal(pr$amp$heights[, 1], bexolt:::tnormal_column(fit$model$priorsd)$heights)
})

test_that("without the walk the older priors are histograms of the previous draws", {
  fit <- suppressWarnings(bexolt(sim_fixture(), ncomp = 2, niter = 120, nburn = 60,
    chains = 2, cores = 1, seed = 3, walk = FALSE))
  pr <- fit$priors
  # The ranges are those of the first run's draws, not the whole time axis.
  expect_lt(diff(range(pr$centre$edges[, 1])), 0.5)
  d <- do.call(rbind, bexolt:::fit_draws(fit))
  expect_true(all(d[, "c[1]"] >= pr$centre$edges[1, 1] & d[, "c[1]"] <= pr$centre$edges[15, 1]))
  # A histogram integrates to one.
  expect_equal(sum(pr$amp$heights[, 1] * diff(pr$amp$edges[, 1])), 1)
})

test_that("growing in two steps gives the same fit as growing in one call", {
  sim <- sim_fixture()
  run <- function(ncomp) {
    bexolt(sim, ncomp = ncomp, nbump = 1, niter = 80, nburn = 30, chains = 2,
      cores = 1, seed = 4)
  }
  # Runs this short do not pass the convergence checks.
  suppressWarnings({
    two <- run(2)
    stepped <- add_component(run(1))
    reseeded <- add_component(run(1), seed = 99)
  })
  expect_true(same_chains(two, stepped))
  expect_identical(stepped$explore, two$explore)
  expect_identical(stepped$ncomp, 2L)
  expect_false(same_chains(two, reseeded))
})
