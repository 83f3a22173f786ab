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

# ---- checks of a finished fit -------------------------------------------------

#' Convergence checks of a fit
#'
#' The two checks that [bexolt()], [add_component()] and [extend_fit()] run
#' on the chains of every fit they return, and warn about:
#' * modes: the best log posterior of each chain, the mode it ended in. When
#'   the chains' bests differ by more than 15 units the chains sit in
#'   different modes (see *Fitting strategy* in [bexolt()] for the choice of
#'   threshold), and the posterior summaries mix them.
#' * R-hat: the split R-hat of every parameter and of the log posterior over
#'   all chains (see [summary.bexolt_fit()]); above 1.05 the chains have not
#'   mixed.
#'
#' @param fit A `bexolt_fit`.
#' @return A list with `chain_best` (the best log posterior of each chain),
#'   `mode_spread` (their range), `rhat` (the split R-hat of each parameter,
#'   `NA` for constant ones) and `ok`, `TRUE` when both checks pass. With no
#'   stored draws, `chain_best` is empty and `ok` is `NA`.
#' @examples
#' fit <- bexolt(bexolt_curves, niter = 300, nburn = 150, chains = 2,
#'   seed = 1)
#' convergence(fit)$mode_spread
#' @export
convergence <- function(fit) {
  check_fit(fit)
  if (ndraws(fit) == 0L) {
    return(list(chain_best = numeric(0), mode_spread = NA_real_, rhat = numeric(0), ok = NA))
  }
  best <- vapply(fit$chains, function(ch) max(ch$logpost), numeric(1))
  arr <- draws_array(fit)
  vars <- dimnames(arr)$variable
  rhat <- vapply(vars, function(v) {
    x <- arr[, , v]
    dim(x) <- dim(arr)[1:2]
    split_rhat(x)
  }, numeric(1))
  spread <- max(best) - min(best)
  list(
    chain_best = best, mode_spread = spread, rhat = rhat,
    ok = spread <= mode_gap && !any(rhat > rhat_limit, na.rm = TRUE)
  )
}

# The warnings of convergence(), classed "bexolt_convergence_warning".
warn_convergence <- function(fit) {
  cv <- convergence(fit)
  if (isTRUE(cv$ok) || is.na(cv$ok)) {
    return(invisible(cv))
  }
  if (isTRUE(cv$mode_spread > mode_gap)) {
    bexolt_warn(
      sprintf(
        paste0(
          "The chains ended in different modes: their best log posteriors (%s) differ by ",
          "%s, more than %s. Summaries mix the modes; run longer or with a larger ",
          "`explore`, or look at the chains one by one."
        ),
        paste(format(cv$chain_best, digits = 4), collapse = ", "),
        format(cv$mode_spread, digits = 3), format(mode_gap)
      ),
      class = "bexolt_convergence_warning"
    )
  }
  high <- which(cv$rhat > rhat_limit)
  if (length(high) > 0L) {
    worst <- high[order(cv$rhat[high], decreasing = TRUE)]
    shown <- utils::head(worst, 3L)
    bexolt_warn(
      sprintf(
        paste0(
          "R-hat exceeds %s for %d of %d parameters (largest: %s); the chains have not ",
          "mixed. Run longer, e.g. with extend_fit()."
        ),
        format(rhat_limit), length(high), sum(!is.na(cv$rhat)),
        paste(sprintf("%s %.3f", names(cv$rhat)[shown], cv$rhat[shown]), collapse = ", ")
      ),
      class = "bexolt_convergence_warning"
    )
  }
  invisible(cv)
}
