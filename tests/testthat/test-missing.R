# Missing values left out of the pair sums (na_action = "skip"): the
# likelihood against a literal computation, the all-observed case against
# the plain model, and the input side.

# The pair average of the log-likelihood with the points of `ob` (T x N,
# FALSE missing) left out, formed literally from the warped times W (T x N):
# curve m is read at curve r's warped time as a straight line between its
# points, flat beyond its first and last observed ones, and a point enters
# only where r was observed and m's segment has two observed ends.
literal_ell <- function(W, y, ob, sigma, bump, weight, offset = FALSE) {
  N <- ncol(y)
  kern <- function(t) {
    l <- bump[1]; c <- bump[2]; r <- bump[3]
    ifelse(t > c & t < r, (1 - ((t - c) / (r - c))^2)^2,
      ifelse(t > l & t <= c, (1 - ((t - c) / (c - l))^2)^2, 0))
  }
  total <- 0
  for (r in seq_len(N)) {
    for (m in setdiff(seq_len(N), r)) {
      g <- W[, m]
      f <- min(which(ob[, m]))
      l <- max(which(ob[, m]))
      d <- v <- numeric(0)
      for (V in seq_len(nrow(y))) {
        X <- W[V, r]
        if (X > g[l]) {
          val <- y[l, m]
          enters <- TRUE
        } else if (X < g[f]) {
          val <- y[f, m]
          enters <- TRUE
        } else {
          s <- max(1L, findInterval(X, g, left.open = TRUE))
          val <- y[s, m] + (y[s + 1, m] - y[s, m]) / (g[s + 1] - g[s]) * (X - g[s])
          enters <- ob[s, m] && ob[s + 1, m]
        }
        if (!enters || !ob[V, r]) next
        d <- c(d, y[V, r] - val)
        v <- c(v, sigma^2 + 2 * (kern(X) * weight)^2)
      }
      sa <- sum(d^2 / (2 * v))
      sb <- sum(log(sqrt(6.283185307 * v)))
      if (offset && length(d) > 0L) {
        sp <- sum(1 / (2 * v))
        sa <- sa - sum(d / (2 * v))^2 / sp
        sb <- sb - 0.5 * log(pi / sp)
      }
      total <- total + sa + sb
    }
  }
  -total / (N * (N - 1))
}

test_that("missing points leave the pair sums as a literal computation does", {
  set.seed(4)
  N <- 4L
  T <- 12L
  tm <- matrix(seq(0, 1, length.out = T), T, N)
  y <- sin(2 * pi * tm) + matrix(rnorm(N * T, 0, 0.1), T)
  ob <- matrix(TRUE, T, N)
  ob[5:7, 1] <- FALSE # a gap inside
  ob[1:2, 2] <- FALSE # missing first points: flat at point 3 before it
  ob[T, 3] <- FALSE # a missing last point
  ob[c(4, 9), 4] <- FALSE # two single points
  y[!ob] <- 100 # never read
  theta <- c(0.5, 0.2, 0.8, 0.3, -0.2, 0.25, 0.05)
  shift <- c(0.06, -0.04, 0.03)
  bump <- c(0.1, 0.45, 0.9)
  lp <- function(observed, ...) {
    bexolt:::logpost_rc(tm, y, N, T, 1L, 1L, 0.5, double(29L * (N + 2L)),
      matrix(theta, 1), matrix(shift, 1), matrix(0.2, 1), matrix(bump, 1), ...,
      observed = observed
    )
  }
  W <- bexolt:::warptimes_rc(tm, 1L, theta, shift)
  full <- literal_ell(W, y, matrix(TRUE, T, N), theta[7], bump, 0.2)
  # The prior is the same with and without missing points: the difference
  # is that of the log-likelihoods.
  yfull <- y
  yfull[!ob] <- 0
  lpfull <- bexolt:::logpost_rc(tm, yfull, N, T, 1L, 1L, 0.5, double(29L * (N + 2L)),
    matrix(theta, 1), matrix(shift, 1), matrix(0.2, 1), matrix(bump, 1))
  prior <- lpfull - literal_ell(W, yfull, matrix(TRUE, T, N), theta[7], bump, 0.2)
  cases <- list(
    list(name = "plain", opts = list(), offset = FALSE),
    list(name = "exact sums", opts = list(exactsum = TRUE), offset = FALSE),
    list(name = "sorted sums asked for", opts = list(sortedsum = TRUE), offset = FALSE),
    list(name = "offsets", opts = list(amplitude = 1L), offset = TRUE)
  )
  for (cs in cases) {
    got <- do.call(lp, c(list(as.vector(ob)), cs$opts))
    want <- prior + literal_ell(W, y, ob, theta[7], bump, 0.2, offset = cs$offset)
    expect_equal(got, want, tolerance = 1e-12, label = cs$name)
  }
  # The missing points matter, and a mask of all TRUE is no mask.
  expect_gt(abs(lp(as.vector(ob)) - lpfull), 1e-3)
  expect_identical(lp(rep(TRUE, N * T)), lp(NULL))
  expect_error(lp(c(TRUE, rep(FALSE, T - 1L), rep(TRUE, (N - 1L) * T))),
    "curve 1 has 1 observed points")
})

test_that("with every point observed, \"skip\" gives the chains of complete data", {
  sim <- sim_fixture()
  run <- function(...) {
    suppressWarnings(bexolt(sim$y, sim$time, ..., niter = 40, nburn = 10, chains = 2, seed = 5))
  }
  expect_no_message(skipped <- run(na_action = "skip"))
  expect_true(same_chains(skipped, run()))
  # And at the library's entry, on a run of every block.
  args <- fp_random_call(4L, 9L, 2L, 1L, niter = 60L, nburn = 20L)
  expect_identical(
    fp_run(args, seed = 3, path = 1L, observed = rep(TRUE, 36L)),
    fp_run(args, seed = 3, path = 1L)
  )
})

test_that("\"skip\" keeps the values it sees and marks the missing ones", {
  sim <- sim_fixture()
  tt <- sim$time[, 1]
  holes <- sim$y
  holes[6:9, 2] <- NA
  holes[1, 3] <- NA
  expect_message(
    fit <- suppressWarnings(bexolt(holes, tt,
      na_action = "skip", niter = 30, nburn = 10,
      chains = 1, seed = 3
    )),
    "left 5 missing values in 2 curves out of the fit: \"2\", \"3\"",
    class = "bexolt_data_message"
  )
  expect_identical(fit$model$observed, !is.na(holes))
  expect_identical(fit$model$values[!is.na(holes)], sim$y[!is.na(holes)])
  # The filled values start the pre-alignment only: flat before the first
  # observed value.
  expect_identical(fit$model$values[1, 3], sim$y[2, 3])
  # The stored log posterior is that of the model with the points left out,
  # and an extension runs on the same model.
  m <- fit$model
  score <- function(ch, observed) {
    bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 1L, m$B, m$priorsd, double(29L * (m$N + 2L)),
      ch$theta, ch$shift, ch$vweight, ch$vbump,
      weight = fit$settings$weight, observed = observed, amplitude = bexolt:::amplitude_code(m),
      shiftbound = bexolt:::model_shift_bound(m)
    )
  }
  ext <- suppressWarnings(extend_fit(fit, niter = 20))
  for (ch in list(fit$chains[[1]], ext$chains[[1]])) {
    expect_equal(ch$logpost, score(ch, m$observed))
    expect_true(all(abs(ch$logpost - score(ch, NULL)) > 1e-6))
  }
  # The per-curve terms of compare_fits() add up to the same log-likelihood.
  ch <- fit$chains[[1]]
  at <- function(w) {
    bexolt:::logpost_rc(m$time, m$y, m$N, m$T, 1L, m$B, m$priorsd,
      double(29L * (m$N + 2L)), ch$theta[1, , drop = FALSE], ch$shift[1, , drop = FALSE],
      ch$vweight[1, , drop = FALSE], ch$vbump[1, , drop = FALSE],
      weight = w, observed = m$observed
    )
  }
  terms <- bexolt:::curve_terms(m, 1L, ch$theta[1, ], ch$shift[1, ], ch$vweight[1, ],
    ch$vbump[1, ], 1, FALSE)
  expect_equal(sum(terms), at(2) - at(1))

  # The error for missing values offers "skip"; a curve needs two values.
  expect_error(bexolt(holes, tt), "na_action = \"skip\"", class = "bexolt_error")
  few <- holes
  few[-1, 4] <- NA
  expect_error(bexolt(few, tt, na_action = "skip"), "fewer than 2 observed values: \"4\"",
    class = "bexolt_error")
})

test_that("interpolation across a peak warns and points to \"skip\"", {
  d <- bexolt_curves
  y <- d$y
  y[8:16, 1] <- NA
  w <- collect_warnings(suppressMessages(bexolt:::as_curves(y, d$time,
    na_action = "interpolate"
  )))
  expect_identical(w$classes, "bexolt_fill_warning")
  expect_match(w$messages, "curve \"1\" \\(points 8 to 16\\).*na_action = \"skip\"")
  # A short run on a stretch that keeps its direction is filled quietly.
  y <- d$y
  y[3:4, 2] <- NA
  w <- collect_warnings(suppressMessages(bexolt:::as_curves(y, d$time,
    na_action = "interpolate"
  )))
  expect_length(w$messages, 0L)
})

test_that("curve_misfit() compares the points the likelihood compares", {
  # At the true warps, curve 1 with its peak filled by a straight line fits
  # 30 times worse than the median curve; with the filled points left out
  # it fits as the others do, whatever the filled values are.
  d <- bexolt_curves
  ob <- matrix(TRUE, nrow(d$y), ncol(d$y))
  ob[8:16, 1] <- FALSE
  y <- d$y
  y[!ob] <- NA
  filled <- suppressMessages(bexolt:::as_curves(y, d$time, na_action = "skip"))$y
  ratio <- function(M) {
    mf <- apply((M + t(M)) / 2, 1L, median, na.rm = TRUE)
    mf / median(mf)
  }
  expect_gt(ratio(bexolt:::pair_misfit(d$warped, filled))[1], 8)
  skipped <- bexolt:::pair_misfit(d$warped, filled, observed = ob)
  expect_lt(max(ratio(skipped)), 2)
  other <- filled
  other[!ob] <- 50
  expect_identical(bexolt:::pair_misfit(d$warped, other, observed = ob), skipped)
})
