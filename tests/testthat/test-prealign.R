# ---- fixtures ------------------------------------------------------------------

# Noiseless curves with a known registration: one on the screening grid of
# placements (centre 0.5, ends 0.2 and 0.8) and one off it.
noiseless <- function(which) {
  if (which == "on grid") {
    bexolt::simulate_curves(
      ncurve = 6, npoint = 40, shift = c(-0.06, 0.03, -0.02, 0.05, 0.015, -0.015),
      amp = c(0.45, -0.4, 0.2, -0.25, 0.3, -0.3), sigma = 0
    )
  } else {
    bexolt::simulate_curves(
      ncurve = 8, npoint = 40, centre = 0.46, left = 0.17, right = 0.73,
      shift = seq(-0.05, 0.05, length.out = 8),
      amp = c(0.5, -0.4, 0.3, -0.2, 0.1, -0.5, 0.4, -0.2), sigma = 0
    )
  }
}

starts_of <- function(which) {
  cached(paste("prealign", which), function() {
    sim <- noiseless(which)
    bexolt:::prealign_start(sim$time, sim$y)
  })
}

full <- function(x) c(x, -sum(x))

# Amplitudes of component k of a state, the derived last one included.
amps_of <- function(theta, N, k) {
  K <- (length(theta) - 1L) %/% (N + 2L)
  full(bexolt:::split_theta(theta, N, K)$amp[k, ])
}

lowest_misfit <- function(starts) {
  starts[[which.min(vapply(starts, `[[`, numeric(1), "misfit"))]]
}

# ---- recovery ------------------------------------------------------------------

test_that("the pre-alignment recovers known shifts, amplitudes and placement", {
  for (which in c("on grid", "off grid")) {
    sim <- noiseless(which)
    starts <- starts_of(which)
    N <- ncol(sim$y)
    best <- lowest_misfit(starts)
    expect_identical(best$kind, "component", label = which)
    expect_lt(max(abs(full(best$shift) - sim$truth$shift)), 0.01, label = which)
    expect_lt(max(abs(amps_of(best$theta, N, 1L) - sim$truth$amp[1, ])), 0.06, label = which)
    truth <- c(sim$truth$centre, sim$truth$left, sim$truth$right)
    expect_lt(max(abs(best$placement - truth)), 0.05, label = which)
    # The shifts alone, which absorb part of the warp, fit far worse.
    expect_identical(starts[[1L]]$kind, "shifts", label = which)
    expect_lt(best$misfit, starts[[1L]]$misfit / 20, label = which)
    expect_true(all(amps_of(starts[[1L]]$theta, N, 1L) == 0), label = which)
  }
})

test_that("a second component is placed where the first leaves the curves apart", {
  N <- 10
  sim <- with_seed(3, bexolt::simulate_curves(
    ncurve = N, npoint = 60, centre = c(0.3, 0.65), left = c(0.1, 0.45),
    right = c(0.5, 0.85), amp = rbind(runif(N, -0.5, 0.5), runif(N, -0.5, 0.5)),
    sigma = 0.01
  ))
  tr <- sim$truth
  # The true first component and shifts, noise level arbitrary.
  state <- list(theta = c(0.3, 0.1, 0.5, tr$amp[1, -N], 0.1), shift = tr$shift[-N])
  starts <- bexolt:::prealign_grow(sim$time, sim$y, state)
  best <- lowest_misfit(starts)
  expect_lt(abs(best$placement[["centre"]] - 0.65), 0.06)
  # A narrower component with larger amplitudes warps almost alike, so the
  # warps are compared, centred across curves, not the amplitudes.
  centred <- function(W) W - rowMeans(W)
  W <- bexolt:::warptimes_rc(sim$time, 2L, best$theta, best$shift)
  expect_lt(sqrt(mean((centred(W) - centred(sim$warped))^2)), 0.01)
  expect_gt(sqrt(mean((centred(sim$time) - centred(sim$warped))^2)), 0.04)
  # The older component is left as it was.
  parts <- bexolt:::split_theta(best$theta, N, 2L)
  expect_identical(c(parts$centre[1], parts$left[1], parts$right[1]), c(0.3, 0.1, 0.5))
  expect_identical(parts$amp[1, ], tr$amp[1, -N])
})

# ---- the states ----------------------------------------------------------------

test_that("every candidate is a state the sampler accepts and can continue", {
  N <- 30
  sim <- with_seed(21, bexolt::simulate_curves(ncurve = N, npoint = 30))
  growth <- growth_velocity(berkeley_growth, sex = "girl")
  growth$time <- matrix(growth$time, length(growth$time), ncol(growth$y))
  sets <- list(
    "on grid" = c(noiseless("on grid")[c("time", "y")], list(starts = starts_of("on grid"))),
    "N = 30" = c(sim[c("time", "y")], list(starts = bexolt:::prealign_start(sim$time, sim$y))),
    "girls" = c(growth[c("time", "y")], list(starts = bexolt:::prealign_start(growth$time, growth$y)))
  )
  for (name in names(sets)) {
    set <- sets[[name]]
    N <- ncol(set$y)
    r <- bexolt:::data_ranges(set$time, set$y)
    expect_gte(length(set$starts), 2L)
    for (i in seq_along(set$starts)) {
      st <- set$starts[[i]]
      label <- sprintf("%s, candidate %d (%s)", name, i, st$kind)
      parts <- bexolt:::split_theta(st$theta, N, 1L)
      expect_length(st$theta, (N + 2L) + 1L)
      expect_true(parts$left < parts$centre && parts$centre < parts$right, label = label)
      expect_true(parts$left >= r$tmin && parts$right <= r$tmax, label = label)
      expect_lte(max(abs(full(parts$amp[1, ]))), 0.8 + 1e-3, label = label)
      expect_lte(max(abs(full(st$shift))), 0.2 * r$trange + 1e-9, label = label)
      expect_true(parts$sigma > 0 && parts$sigma <= r$yrange, label = label)
      expect_identical(st$vweight, numeric(0))
      # The library takes it as the full state of a continued run.
      out <- bexolt:::run_rc(
        bexolt:::rc_data(set$time, set$y, N, nrow(set$y), 1L, 0L, 0.5, double(29L * (N + 2L))),
        bexolt:::state_start(st, list(theta = st$scale, vbump = numeric(0), vweight = numeric(0))),
        list(niter = 4L, nburn = 0L, nsweep = 1L)
      )
      expect_true(all(is.finite(out$theta)), label = label)
    }
  }
})

test_that("amplitudes near zero are set exactly to zero or kept 2^-14 away", {
  # The library's warp is not increasing for amplitudes within about 1e-6 of
  # zero; the derived last amplitude must not land there by rounding.
  for (which in c("on grid", "off grid")) {
    for (st in starts_of(which)) {
      N <- length(st$shift) + 1L
      a <- amps_of(st$theta, N, 1L)
      expect_true(all(a == 0 | abs(a) >= 2^-14), label = which)
      W <- bexolt:::warptimes_rc(noiseless(which)$time, 1L, st$theta, st$shift)
      expect_true(all(diff(W) > 0), label = which)
    }
  }
})

test_that("the pre-alignment is deterministic and draws no random numbers", {
  sim <- noiseless("on grid")
  set.seed(5)
  before <- .Random.seed
  a <- bexolt:::prealign_start(sim$time, sim$y, ncand = 1)
  expect_identical(.Random.seed, before)
  b <- bexolt:::prealign_start(sim$time, sim$y, ncand = 1)
  expect_identical(a, b)
})

test_that("candidates rank by the library's log posterior", {
  sim <- noiseless("on grid")
  starts <- starts_of("on grid")
  model <- list(
    time = sim$time, y = sim$y, N = 6L, T = 40L, B = 0L, bumpstart = matrix(0, 0, 3),
    priorsd = 0.5, ranges = bexolt:::data_ranges(sim$time, sim$y)
  )
  ranked <- bexolt:::rank_starts(model, starts, double(29L * 8L))
  lp <- vapply(ranked, `[[`, numeric(1), "logpost")
  expect_false(is.unsorted(rev(lp)))
  one <- bexolt:::logpost_rc(
    sim$time, sim$y, 6L, 40L, 1L, 0L, 0.5, double(29L * 8L),
    matrix(ranked[[1]]$theta, 1L), matrix(ranked[[1]]$shift, 1L), matrix(0, 1L, 0L),
    matrix(0, 1L, 0L)
  )
  expect_identical(lp[1], one)
  expect_identical(ranked[[1]]$kind, "component")
})

# ---- parts ---------------------------------------------------------------------

test_that("the search's warp table agrees with the library's warp", {
  v <- seq(0, 1, length.out = 401)
  a <- rep(c(-0.8, -0.37, 0, 0.21, 0.65, 0.8), length.out = length(v))
  for (p in list(c(0.5, 0.2, 0.8), c(0.46, 0.17, 0.73), c(0.3, 0.2, 0.7), c(0.7, 0.2, 0.8))) {
    tab <- bexolt:::bump_table(p[1], p[2], p[3], 0.8)
    got <- bexolt:::bump_apply(tab, v, a, 1L)
    N <- length(v) + 1L
    want <- bexolt:::warptimes_rc(matrix(c(v, 0), 1L, N), 1L, c(p, a, 1), double(N - 1L))
    expect_lt(max(abs(got - want[1, seq_along(v)])), 1e-3, label = paste(p, collapse = " "))
  }
})

test_that("the noise start is the root mean square of all pair differences", {
  sim <- with_seed(2, bexolt::simulate_curves(ncurve = 4, npoint = 15))
  W <- sim$warped
  d <- NULL
  for (r in 1:4) {
    for (m in setdiff(1:4, r)) {
      d <- c(d, sim$y[, r] - stats::approx(W[, m], sim$y[, m], W[, r], rule = 2)$y)
    }
  }
  pa <- bexolt:::pa_setup(sim$time, sim$y, NULL, bexolt:::prealign_defaults)
  expect_equal(bexolt:::pair_rms(pa, W), sqrt(mean(d^2)), tolerance = 1e-12)
})

test_that("centring keeps values summing to zero and inside the bound", {
  cases <- list(c(0.9, 0.1, -0.2), c(3, -0.1, -0.1, -0.1), c(0.5, 0.5, 0.5, -1.6))
  for (x in cases) {
    y <- bexolt:::centre_clip(x, 0.8)
    expect_equal(sum(y), 0, tolerance = 1e-12, label = paste(x, collapse = " "))
    expect_lte(max(abs(y)), 0.8 + 1e-12, label = paste(x, collapse = " "))
  }
})

test_that("unknown settings are refused", {
  sim <- noiseless("on grid")
  expect_error(
    bexolt:::prealign_start(sim$time, sim$y, control = list(amx = 0.5)),
    class = "bexolt_error"
  )
})

# ---- the compiled search ---------------------------------------------------------

# The search's loops moved to compiled code with the arithmetic of the R they
# replaced: on shared and per-curve times, for a second component and on the
# growth curves it still makes exactly the candidates that the R made
# (fixtures/make-prealign-states.R built them with it).
test_that("the compiled search makes the candidates the R search made", {
  cases <- readRDS(test_path("fixtures", "prealign-states.rds"))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    got <- if (is.null(cs$state)) {
      bexolt:::prealign_start(cs$time, cs$y)
    } else {
      bexolt:::prealign_grow(cs$time, cs$y, cs$state)
    }
    expect_identical(got, cs$starts, label = nm)
  }
})
