# The data sets of the convergence benchmarks (bench/converge50.R,
# bench/curvestep.R), N curves x T points on [0, 1], and their warp RMSE:
#   model  simulate_curves() with its defaults: warps of the model's own
#          family; data seed 50 + s.
#   exp    a three-peak template (heights 1, 0.9, 0.8 at 0.2, 0.5, 0.8, width
#          0.05) under warps w_j(t) = (exp(a_j t) - 1) / (exp(a_j) - 1),
#          a_j ~ N(0, 0.7^2), noise sd 0.02; data seed 500 + s.

three_peaks <- function(u) {
  exp(-((u - 0.2) / 0.05)^2) + 0.9 * exp(-((u - 0.5) / 0.05)^2) +
    0.8 * exp(-((u - 0.8) / 0.05)^2)
}

# The data of one seed, with `warped` the true w_j(t) (one column per curve).
make_set <- function(set, s, N = 50L, T = 100L) {
  if (set == "model") {
    set.seed(50L + s)
    sim <- simulate_curves(ncurve = N, npoint = T)
    return(list(y = sim$y, time = sim$time[, 1], warped = sim$warped))
  }
  set.seed(500L + s)
  t <- seq(0, 1, length.out = T)
  a <- stats::rnorm(N, 0, 0.7)
  warped <- vapply(a, function(aj) {
    if (abs(aj) < 1e-8) t else expm1(aj * t) / expm1(aj)
  }, numeric(T))
  y <- matrix(three_peaks(as.vector(warped)) + stats::rnorm(N * T, 0, 0.02), T, N)
  list(y = y, time = t, warped = warped)
}

# Both sets of warps centred across curves, over the middle 80% of the time
# range, as bench/quality/measures.R compares warps.
warp_rmse <- function(warp, set) {
  r <- range(set$time)
  keep <- set$time >= r[1] + 0.1 * diff(r) - 1e-12 & set$time <= r[2] - 0.1 * diff(r) + 1e-12
  a <- warp - rowMeans(warp)
  b <- set$warped - rowMeans(set$warped)
  sqrt(mean((a - b)[keep, , drop = FALSE]^2))
}

# One default fit's row of the mixing benchmarks (bench/curvestep.R,
# bench/walksteps.R): its lengths and seconds, whether it converged, R-hat
# (largest, how many above 1.01, of how many), the smallest bulk ESS with
# its parameter and the smallest tail ESS, the bulk ESS per second, the
# warp RMSE against the set's truth and the 1-minute load at its end.
fit_checks <- function(fit, set, secs) {
  cv <- convergence(fit)
  rhat <- cv$rhat[!is.na(cv$rhat)]
  bulk <- cv$ess_bulk[!is.na(cv$ess_bulk)]
  slow <- names(bulk)[which.min(bulk)]
  warp <- warp_functions(fit, grid = set$time, ndraws = 200)$mean
  data.frame(
    niter = fit$settings$niter, nburn = fit$settings$nburn, seconds = round(secs, 1),
    ok = isTRUE(cv$ok), rhat_max = round(max(rhat), 4), n_rhat_high = sum(rhat > 1.01),
    nparam = length(rhat), ess_bulk_min = round(min(bulk)),
    slowest = if (length(slow)) slow else NA,
    ess_tail_min = round(min(cv$ess_tail, na.rm = TRUE)),
    ess_per_s = signif(min(bulk) / secs, 3), rmse = signif(warp_rmse(warp, set), 3),
    load = round(unname(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])), 1)
  )
}
