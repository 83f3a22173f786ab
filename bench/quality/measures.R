# Quality measures of the side-by-side benchmark (sourced by run.R).
#
# All take warps in bexolt's direction (methods.R): `warp` holds w_j(t) at
# the observation times, one column per curve.
#
#   rmse     (simulated, and simu whose warps are known) RMSE of the estimated against the true warps, both
#            centred across curves (the mean warp over curves subtracted at
#            each time, which removes the common drift of the registered
#            time axis that no method can identify), over the observation
#            times in the middle 80% of the time range and all curves.
#   varratio mean over a common grid of the cross-sectional variance of the
#            registered curves over that of the raw curves; the grid is 101
#            times over the middle 80% of the range, and a registered curve
#            is y_j placed at w_j(t) and interpolated linearly.
#   peak_sd  (growth) sd across children of the age of peak pubertal
#            velocity carried through each child's warp; on the amp, smooth
#            and pinch sets the same for each curve's maximum (the landmark).
#   peak_mad (growth) the same spread as a MAD (stats::mad, scaled to the sd
#            of a normal), which one child whose "peak after 8" is not the
#            pubertal one (boy35, whose largest velocity after 8 is at 8.55)
#            cannot dominate.
#   cover    (bexolt, simulated) share of the true shifts and amplitudes
#            inside their 90% central intervals (for K = 2 the fitted
#            components are matched to the true ones by their centres).
#   rhat     (bexolt) the largest rank-normalised split R-hat
#            (posterior::rhat) over the model's parameters (not logpost).

middle <- function(t, share = 0.8) {
  r <- range(t)
  cut <- (1 - share) / 2 * diff(r)
  t >= r[1] + cut - 1e-12 & t <= r[2] - cut + 1e-12
}

warp_rmse <- function(warp, set) {
  keep <- middle(set$time)
  a <- warp - rowMeans(warp)
  b <- set$warped - rowMeans(set$warped)
  sqrt(mean((a - b)[keep, , drop = FALSE]^2))
}

variance_ratio <- function(warp, set) {
  t <- set$time
  r <- range(t)
  grid <- seq(r[1] + 0.1 * diff(r), r[2] - 0.1 * diff(r), length.out = 101)
  reg <- vapply(seq_len(ncol(set$y)), function(j) {
    stats::approx(warp[, j], set$y[, j], xout = grid, ties = mean)$y
  }, numeric(length(grid)))
  raw <- vapply(seq_len(ncol(set$y)), function(j) {
    stats::approx(t, set$y[, j], xout = grid)$y
  }, numeric(length(grid)))
  v <- function(m) mean(apply(m, 1, stats::var, na.rm = TRUE), na.rm = TRUE)
  v(reg) / v(raw)
}

warp_at <- function(warp, t, at) {
  vapply(seq_len(ncol(warp)), function(j) {
    stats::approx(t, warp[, j], xout = at[j], rule = 2)$y
  }, numeric(1))
}

peak_sd <- function(peak_warped) stats::sd(peak_warped)

# Peer and bexolt rows share these columns.
measure_row <- function(set, warp, peak_warped = NULL) {
  is_growth <- !is.null(set$peak)
  peaks <- if (!is_growth) NULL else if (is.null(peak_warped)) {
    warp_at(warp, set$time, set$peak)
  } else peak_warped
  list(
    rmse = if (!is.null(set$warped)) warp_rmse(warp, set) else NA_real_,
    varratio = variance_ratio(warp, set),
    peak_sd = if (is_growth) peak_sd(peaks) else NA_real_,
    peak_mad = if (is_growth) stats::mad(peaks) else NA_real_
  )
}

bexolt_cover <- function(fit, set) {
  K <- fit$ncomp
  N <- ncol(set$y)
  if (set$kind != "sim" || K != set$K || is.null(set$truth$amp)) return(NA_real_)
  tb <- summary(fit, probs = c(0.05, 0.95))$table
  fc <- tb[sprintf("c[%d]", seq_len(K)), "mean"]
  order <- if (K == 1L) 1L else if (sum(abs(fc - set$truth$centre)) <=
    sum(abs(fc - rev(set$truth$centre)))) 1:2 else 2:1
  truth <- c(set$truth$shift, as.vector(t(set$truth$amp[order, , drop = FALSE])))
  nm <- c(sprintf("shift[%d]", seq_len(N)),
    sprintf("a[%d,%d]", rep(seq_len(K), each = N), rep(seq_len(N), K)))
  mean(truth >= tb[nm, "q5"] & truth <= tb[nm, "q95"])
}

bexolt_rhat <- function(fit) {
  d <- posterior::as_draws_array(fit)
  vars <- setdiff(posterior::variables(d), "logpost")
  r <- vapply(vars, function(v) posterior::rhat(posterior::extract_variable_matrix(d, v)),
    numeric(1))
  if (all(is.na(r))) NA_real_ else max(r, na.rm = TRUE)
}
