# Convergence diagnostics of one parameter, from an iterations x chains
# matrix. Each chain is split in halves (the middle draw of an odd-length
# chain dropped), as in Gelman et al. (2013), Bayesian Data Analysis, 3rd ed.,
# section 11.4-11.5.

split_halves <- function(x) {
  n <- nrow(x)
  if (n < 2L) {
    return(x)
  }
  half <- n / 2
  cbind(x[seq_len(floor(half)), , drop = FALSE], x[(ceiling(half + 1)):n, , drop = FALSE])
}

flat_or_bad <- function(x) {
  anyNA(x) || any(!is.finite(x)) || abs(max(x) - min(x)) < .Machine$double.eps
}

# Split R-hat: sqrt of the ratio of the pooled variance estimate to the mean
# within-chain variance. NA for a constant parameter.
split_rhat <- function(x) {
  x <- split_halves(as.matrix(x))
  if (nrow(x) < 2L || flat_or_bad(x)) {
    return(NA_real_)
  }
  n <- nrow(x)
  means <- colMeans(x)
  within <- mean(apply(x, 2L, stats::var))
  between <- n * stats::var(means)
  sqrt((between / within + n - 1) / n)
}

# Autocovariances at lags 0..n-1 of one chain, divided by n.
autocov <- function(x) {
  n <- length(x)
  xc <- x - mean(x)
  m <- stats::nextn(2L * n)
  f <- stats::fft(c(xc, rep(0, m - n)))
  Re(stats::fft(Mod(f)^2, inverse = TRUE))[seq_len(n)] / (m * n)
}

# Effective sample size over split chains (the estimator of the Stan
# reference manual): autocorrelations from the mean within-chain
# autocovariance, summed in pairs of lags while a pair stays positive, the
# pair sums made monotone (Geyer's initial monotone sequence).
split_ess <- function(x) {
  x <- split_halves(as.matrix(x))
  n <- nrow(x)
  m <- ncol(x)
  if (n < 3L || flat_or_bad(x)) {
    return(NA_real_)
  }
  acov <- rowMeans(vapply(seq_len(m), function(j) autocov(x[, j]), numeric(n)))
  within <- acov[1L] * n / (n - 1)
  var_plus <- within * (n - 1) / n
  if (m > 1L) var_plus <- var_plus + stats::var(colMeans(x))
  rho_at <- function(lag) 1 - (within - acov[lag + 1L]) / var_plus
  rho <- numeric(n)
  rho[1L] <- 1
  even <- 1
  odd <- rho_at(1L)
  rho[2L] <- odd
  t <- 0L
  while (t < n - 5L && !is.nan(even + odd) && even + odd > 0) {
    t <- t + 2L
    even <- rho_at(t)
    odd <- rho_at(t + 1L)
    if (even + odd >= 0) {
      rho[t + 1L] <- even
      rho[t + 2L] <- odd
    }
  }
  last <- t
  if (even > 0) rho[last + 1L] <- even
  t <- 0L
  while (t <= last - 4L) {
    t <- t + 2L
    if (rho[t + 1L] + rho[t + 2L] > rho[t - 1L] + rho[t]) {
      rho[t + 1L] <- (rho[t - 1L] + rho[t]) / 2
      rho[t + 2L] <- rho[t + 1L]
    }
  }
  tau <- -1 + 2 * sum(rho[seq_len(last)]) + rho[last + 1L]
  n * m / max(tau, 1 / log10(n * m))
}
