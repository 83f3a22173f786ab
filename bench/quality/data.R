# Data sets of the side-by-side registration benchmark (sourced by run.R).
#
# Simulated cells "NxTxK", the Berkeley growth velocity curves "girls" and
# "boys", curves that differ in height as well as timing ("amp"), curves warped
# by another family than the model's ("smooth"), and the pinch force curves of
# fda ("pinch"). Every data set is a list with `id`, `kind` ("sim" or "growth"),
# `time` (a vector, shared by all curves), `y` (one column per curve), a
# `fingerprint` of the values (so that cached peer results are only reused on
# identical data) and
#   sim:    `N`, `T`, `K`, `seed`, `warped` (true warped times, one column
#           per curve) and `truth` (true shifts, components, amplitudes);
#   growth: `peak`, each child's age of peak pubertal velocity on its own age
#           axis.
# The amp, smooth and pinch sets (and growth) also have `peak`: the landmark
# whose spread the benchmark reports, each curve's maximum on its own axis
# (landmark_spread()'s "max", refined between grid times).
#
# Simulation: simulate_curves() as it ships, time on [0, 1], its default
# two-peak template, shifts (within +-6% of the range), amplitudes (uniform
# on +-0.6, centred) and noise sd 0.05. K = 1 uses its default component
# (centre 0.5, ends 0.2 and 0.8); K = 2 one component over each peak, placed
# as in the older mode-reaching benchmark, rescaled to [0, 1]: centre 0.3 with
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
    id = which, kind = "growth", family = "growth", N = ncol(g$y), T = length(g$time), K = NA_integer_,
    seed = NA_integer_, time = g$time, y = g$y, peak = g$peak,
    fingerprint = fingerprint(g$y)
  )
}

make_set <- function(task) {
  switch(task$set,
    amp = amp_set(task$seed),
    smooth = smooth_set(task$seed),
    pinch = pinch_set(),
    simu = simu_set(),
    toy = toy_set(),
    gait = gait_set(),
    if (task$set %in% growth_sets) growth_set(task$set) else
      simulate_cell(task$N, task$T, task$K, task$seed)
  )
}

# Curves that differ in height as well as timing: simulate_curves()'s default
# warps (one component, shifts within +-6%, amplitudes within +-0.6) and noise
# (sd 0.05), each curve then moved by an offset uniform on +-0.25 and scaled
# by exp(u), u uniform on +-0.3 (0.74 to 1.35), around the noise-free curve:
# y_j = a_j + b_j f(w_j(t)) + noise. The truth holds the warps (and the
# offsets and scales, which no method here estimates).
amp_set <- function(seed, N = 20L, T = 50L) {
  set.seed(4409L * seed + 17L)
  sim <- simulate_curves(ncurve = N, npoint = T, sigma = 0)
  offset <- stats::runif(N, -0.25, 0.25)
  scale <- exp(stats::runif(N, -0.3, 0.3))
  y <- sweep(sweep(sim$y, 2, scale, `*`), 2, offset, `+`) + stats::rnorm(N * T, 0, 0.05)
  landmarked(list(
    id = sprintf("amp-N%d-T%d-s%d", N, T, seed), kind = "sim", family = "amp",
    N = N, T = T, K = 1L, seed = seed, time = sim$time[, 1], y = y, warped = sim$warped,
    truth = c(sim$truth, list(offset = offset, scale = scale)), fingerprint = fingerprint(y)
  ))
}

# Curves of amp_set()'s kind with larger heights terms: an offset and a log
# scale per curve, each normal with sd 0.3 (amp_set() draws them uniform on
# +-0.25 and +-0.3), noise sd 0.05.
scale_set <- function(seed, N = 20L, T = 50L) {
  set.seed(5273L * seed + 41L)
  sim <- simulate_curves(ncurve = N, npoint = T, sigma = 0)
  offset <- stats::rnorm(N, 0, 0.3)
  scale <- exp(stats::rnorm(N, 0, 0.3))
  y <- sweep(sweep(sim$y, 2, scale, `*`), 2, offset, `+`) + stats::rnorm(N * T, 0, 0.05)
  landmarked(list(
    id = sprintf("scale-N%d-T%d-s%d", N, T, seed), kind = "sim", family = "scale",
    N = N, T = T, K = 1L, seed = seed, time = sim$time[, 1], y = y, warped = sim$warped,
    truth = c(sim$truth, list(offset = offset, scale = scale)), fingerprint = fingerprint(y)
  ))
}

# Curves warped by smooth random monotone warps outside the model's family:
# w_j(t) = t + s_j + sum_k c_jk sin(k pi t) / (k pi), k = 1..3, with s_j
# uniform on +-0.05 and c_jk uniform on +-0.3 (so w_j' >= 0.1 > 0), on the
# default two-peak template of simulate_curves(), noise sd 0.05.
smooth_set <- function(seed, N = 20L, T = 50L) {
  set.seed(6113L * seed + 29L)
  t <- seq(0, 1, length.out = T)
  template <- function(u) exp(-((u - 0.3) / 0.07)^2) + 0.7 * exp(-((u - 0.65) / 0.06)^2)
  shift <- stats::runif(N, -0.05, 0.05)
  coef <- matrix(stats::runif(3L * N, -0.3, 0.3), 3L, N)
  warped <- vapply(seq_len(N), function(j) {
    t + shift[j] + colSums(coef[, j] * t(outer(t, 1:3, function(u, k) sin(k * pi * u) / (k * pi))))
  }, numeric(T))
  y <- matrix(template(warped), T, N) + stats::rnorm(N * T, 0, 0.05)
  landmarked(list(
    id = sprintf("smooth-N%d-T%d-s%d", N, T, seed), kind = "sim", family = "smooth",
    N = N, T = T, K = 1L, seed = seed, time = t, y = y, warped = warped,
    truth = list(shift = shift, coef = coef), fingerprint = fingerprint(y)
  ))
}

# The pinch force curves bundled with fda, unregistered (fda::pinchraw, 20
# repeated squeezes of a thumb and forefinger, force in newtons at 151 times
# 2 ms apart; fda::pinch holds the same records already shifted so that
# every peak is at 0.076 s, which leaves no timing to register): the peaks
# come between 0.076 and 0.144 s and differ in height by about 30%, the case
# where warps can trade timing for height, and the peak is the landmark
# users of force curves judge a registration by. Needs fda (the peers'
# library).
pinch_set <- function() {
  e <- new.env()
  utils::data("pinchraw", package = "fda", envir = e)
  utils::data("pinch", package = "fda", envir = e)  # with pinchtime
  y <- unname(as.matrix(e$pinchraw))
  landmarked(list(
    id = "pinch", kind = "real", family = "pinch", N = ncol(y), T = nrow(y), K = NA_integer_,
    seed = NA_integer_, time = as.vector(e$pinchtime), y = y, fingerprint = fingerprint(y)
  ))
}

landmarked <- function(set) {
  set$peak <- bexolt:::curve_landmarks(set$time, set$y, "max")
  set
}

# fdasrvf's simu_data: 21 noise-free two-peak curves on 101 times over
# [-3, 3], documented as y_i(t) = f_i(gamma_i(t)) with
# f_i(u) = z_i1 exp(-(u - 1.5)^2 / 2) + z_i2 exp(-(u + 1.5)^2 / 2) and
# gamma_i(t) = 6 (exp(a_i (t + 3) / 6) - 1) / (exp(a_i) - 1) - 3. The
# package gives neither a_i nor z_i, but each curve fixes them: a least
# squares fit of (a, z_1, z_2) per curve (a on a grid of 0.001, then
# refined) leaves residuals below 1e-20 and gives a_i = -1, -0.9, ..., 1 in
# column order. So the true warps (bexolt's direction: y_i(t) = f(w_i(t)),
# w_i = gamma_i) are those gammas, and warp RMSE is measured in the data's
# own time units (a range of 6, not 1). The landmark is each curve's
# maximum. The two peaks differ in height from curve to curve (z sd 0.25).
simu_gamma <- function(a, t) {
  if (a == 0) t else 6 * (exp(a * (t + 3) / 6) - 1) / (exp(a) - 1) - 3
}

simu_set <- function() {
  e <- new.env()
  utils::data("simu_data", package = "fdasrvf", envir = e)
  t <- as.vector(e$simu_data$time)
  y <- unname(as.matrix(e$simu_data$f))
  a <- seq(-1, 1, by = 0.1)
  warped <- vapply(a, simu_gamma, numeric(length(t)), t = t)
  landmarked(list(
    id = "simu", kind = "real", family = "simu", N = ncol(y), T = nrow(y), K = NA_integer_,
    seed = NA_integer_, time = t, y = y, warped = warped, truth = list(a = a),
    fingerprint = fingerprint(y)
  ))
}

# fdasrvf's toy_data: 29 noise-free Gaussian peaks at different places on
# [0, 1] (101 times); no true warps, landmark each curve's maximum.
toy_set <- function() {
  e <- new.env()
  utils::data("toy_data", package = "fdasrvf", envir = e)
  y <- unname(as.matrix(e$toy_data$f))
  landmarked(list(
    id = "toy", kind = "real", family = "toy", N = ncol(y), T = nrow(y), K = NA_integer_,
    seed = NA_integer_, time = as.vector(e$toy_data$time), y = y, fingerprint = fingerprint(y)
  ))
}

# fda's gait: hip and knee angles of 39 children over a gait cycle, 20 times
# (0.025 to 0.975 of the cycle). The hip curves are registered; the landmark
# is the time of the knee's largest angle (its flexion in the swing phase),
# found on each knee curve as curve_landmarks()'s "max" (refined between
# grid times) and carried through the hip's fitted warps. `none` reports the
# knee landmark's raw spread.
gait_set <- function() {
  e <- new.env()
  utils::data("gait", package = "fda", envir = e)
  t <- as.numeric(dimnames(e$gait)[[1]])
  y <- unname(e$gait[, , 1])
  knee <- unname(e$gait[, , 2])
  list(
    id = "gait", kind = "real", family = "gait", N = ncol(y), T = nrow(y), K = NA_integer_,
    seed = NA_integer_, time = t, y = y, knee = knee,
    peak = bexolt:::curve_landmarks(t, knee, "max"), fingerprint = fingerprint(y)
  )
}

real_sets <- c("simu", "toy", "gait")
extra_families <- c("amp", "smooth", "pinch", real_sets)
