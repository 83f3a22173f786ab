# Data sets of the side-by-side registration benchmark (sourced by run.R).
#
# Simulated cells "NxTxK" and the Berkeley growth velocity curves "girls" and
# "boys". Every data set is a list with `id`, `kind` ("sim" or "growth"),
# `time` (a vector, shared by all curves), `y` (one column per curve), a
# `fingerprint` of the values (so that cached peer results are only reused on
# identical data) and
#   sim:    `N`, `T`, `K`, `seed`, `warped` (true warped times, one column
#           per curve) and `truth` (true shifts, components, amplitudes);
#   growth: `peak`, each child's age of peak pubertal velocity on its own age
#           axis.
#
# Simulation: simulate_curves() as it ships, time on [0, 1], its default
# two-peak template, shifts (within +-6% of the range), amplitudes (uniform
# on +-0.6, centred) and noise sd 0.05. K = 1 uses its default component
# (centre 0.5, ends 0.2 and 0.8); K = 2 one component over each peak, placed
# as in the older benchmark (archive/reach.R) rescaled to [0, 1]: centre 0.3 with
# ends 0.15 and 0.45, and centre 0.65 with ends 0.5 and 0.8.

sim_cells <- expand.grid(N = c(5L, 10L, 30L, 60L, 100L, 200L), T = c(50L, 100L), K = 1:2)
growth_sets <- c("girls", "boys")

fingerprint <- function(y) {
  sprintf("%.10e", sum(y * seq_along(y)) / length(y))
}

simulate_cell <- function(N, T, K, seed) {
  set.seed(7919L * seed + 1009L * K + 101L * T + N)
  comp <- if (K == 1L) {
    list()
  } else {
    list(centre = c(0.3, 0.65), left = c(0.15, 0.5), right = c(0.45, 0.8))
  }
  sim <- do.call(simulate_curves, c(list(ncurve = N, npoint = T), comp))
  list(
    id = sprintf("N%d-T%d-K%d-s%d", N, T, K, seed), kind = "sim",
    N = N, T = T, K = K, seed = seed,
    time = sim$time[, 1], y = sim$y, warped = sim$warped, truth = sim$truth,
    fingerprint = fingerprint(sim$y)
  )
}

# Growth velocity: per child the derivative of
# stats::smooth.spline(age, height, df = 12), evaluated on 71 ages from 4 to
# 18. The package is getting a helper growth_velocity() with exactly this
# recipe; once it exists this function should call it instead.
# The age of peak pubertal velocity is the maximum of the same derivative
# after age 8, found on a grid of 0.01 years (not on the 71 ages, whose 0.2
# year steps would add about 0.06 years of rounding spread).
growth_file <- "/work/shared/data/berkeley-growth.csv"

bench_growth_velocity <- function(sex, file = growth_file, ages = seq(4, 18, length.out = 71)) {
  d <- utils::read.csv(file)
  d <- d[d$sex == sex, ]
  kids <- unique(d$child)
  fine <- seq(8, 18, by = 0.01)
  fits <- lapply(kids, function(k) {
    one <- d[d$child == k, ]
    stats::smooth.spline(one$age, one$height, df = 12)
  })
  y <- vapply(fits, function(s) stats::predict(s, ages, deriv = 1)$y, numeric(length(ages)))
  peak <- vapply(fits, function(s) fine[which.max(stats::predict(s, fine, deriv = 1)$y)], numeric(1))
  colnames(y) <- kids
  list(time = ages, y = y, names = kids, peak = peak)
}

growth_set <- function(which) {
  sex <- c(girls = "girl", boys = "boy")[[which]]
  g <- bench_growth_velocity(sex)
  list(
    id = which, kind = "growth", N = ncol(g$y), T = length(g$time), K = NA_integer_,
    seed = NA_integer_, time = g$time, y = g$y, peak = g$peak,
    fingerprint = fingerprint(g$y)
  )
}

make_set <- function(task) {
  if (task$set %in% growth_sets) growth_set(task$set) else
    simulate_cell(task$N, task$T, task$K, task$seed)
}
