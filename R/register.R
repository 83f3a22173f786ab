# Registration: warping times with fitted warps. The warp itself is always
# the library's (warptimes_rc()); R only averages and interpolates.

# Rows of the pooled draws used for posterior means and bands: at most
# `ndraws`, evenly spaced over each chain, so no random number is drawn.
draw_rows <- function(fit, ndraws) {
  M <- stored_draws(fit)
  nchain <- length(fit$chains)
  per <- max(1L, min(M, ceiling(ndraws / nchain)))
  rows <- unique(round(seq(1, M, length.out = per)))
  lapply(seq_len(nchain), function(ch) list(chain = ch, rows = rows))
}

# Warped times for every selected draw: an array ntime x N x draws.
warped_draws <- function(fit, times, ndraws, inverse = FALSE) {
  K <- fit$ncomp
  sel <- draw_rows(fit, ndraws)
  out <- list()
  for (s in sel) {
    ch <- fit$chains[[s$chain]]
    for (r in s$rows) {
      out[[length(out) + 1L]] <- warptimes_rc(
        times, K, ch$theta[r, ], ch$shift[r, ],
        inverse = inverse
      )
    }
  }
  array(unlist(out, use.names = FALSE), dim = c(dim(times), length(out)))
}

warp_best <- function(fit, times, inverse = FALSE) {
  best <- best_draw(fit)
  warptimes_rc(times, fit$ncomp, best$theta, best$shift, inverse = inverse)
}

check_ndraws <- function(ndraws) check_count(ndraws, "ndraws", min = 1)

# A times argument as an ntime x N matrix: a vector applies to every curve.
times_matrix <- function(times, N, arg = "times") {
  if (!is.numeric(times) || length(times) == 0L) {
    bexolt_abort(
      sprintf("`%s` must be a numeric vector or matrix, not %s.", arg, describe(times)),
      arg
    )
  }
  if (any(!is.finite(times))) {
    bexolt_abort(sprintf("`%s` must not contain NA, NaN or Inf.", arg), arg)
  }
  if (is.matrix(times)) {
    if (ncol(times) != N) {
      bexolt_abort(
        sprintf(
          "`%s` must have one column per curve (%d) when it is a matrix, not %d.",
          arg, N, ncol(times)
        ),
        arg
      )
    }
    m <- times
  } else {
    m <- matrix(times, length(times), N)
  }
  storage.mode(m) <- "double"
  dimnames(m) <- NULL
  m
}

default_grid <- function(fit, n = 101L) {
  seq(min(fit$model$time), max(fit$model$time), length.out = n)
}

# The times at which a summary of `fit` is evaluated: `grid`, a numeric
# vector of finite times (none at all only with `empty`), or by default
# default_grid().
check_grid <- function(grid, fit, empty = FALSE) {
  if (is.null(grid)) {
    return(default_grid(fit))
  }
  if (is.matrix(grid) || !is.numeric(grid) || (!empty && length(grid) == 0L) ||
    any(!is.finite(grid))) {
    bexolt_abort(
      sprintf("`grid` must be a numeric vector of finite times, not %s.", describe(grid)),
      "grid"
    )
  }
  grid
}

#' Apply fitted warps to times
#'
#' Carries times through each curve's fitted warp: the time is shifted by the
#' curve's shift and then moved by the warp components in turn, as the model
#' does with the observation times. With `inverse = TRUE` the exact inverse
#' map takes registered times back to a curve's own time axis.
#'
#' @param fit A `bexolt_fit`.
#' @param times A vector of times applied to every curve, or a matrix with one
#'   column per curve.
#' @param inverse Apply the inverse warps.
#' @param estimate `"best"` warps with the stored draw of highest log
#'   posterior; `"mean"` averages the warped times over up to `ndraws` draws
#'   spread evenly over the chains.
#' @param ndraws Number of draws for `estimate = "mean"`.
#' @return A matrix with one row per time and one column per curve.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' w <- warp_times(fit, c(0.25, 0.5, 0.75))
#' w
#' # The inverse takes the warped times back.
#' warp_times(fit, w, inverse = TRUE)
#' @export
warp_times <- function(fit, times, inverse = FALSE,
                       estimate = c("best", "mean"), ndraws = 200) {
  require_draws(fit, "fit")
  estimate <- match_estimate(estimate)
  check_flag(inverse, "inverse")
  ndraws <- check_ndraws(ndraws)
  m <- times_matrix(times, fit$model$N)
  out <- if (estimate == "best") {
    warp_best(fit, m, inverse)
  } else {
    apply(warped_draws(fit, m, ndraws, inverse), c(1L, 2L), mean)
  }
  dim(out) <- dim(m)
  colnames(out) <- fit$model$names
  out
}

match_estimate <- function(estimate) {
  if (identical(estimate, c("best", "mean"))) {
    return("best")
  }
  check_choice(estimate, c("best", "mean"), "estimate")
  if (length(estimate) != 1L) {
    bexolt_abort(
      sprintf("`estimate` must be \"best\" or \"mean\", not %s.", describe(estimate)),
      "estimate"
    )
  }
  estimate
}

#' Fitted warping functions with credible bands
#'
#' Evaluates each curve's warping function \eqn{w_j(t)} on a grid of times: at
#' the stored draw of highest log posterior (`best`), as the pointwise
#' posterior mean over up to `ndraws` draws (`mean`), and with pointwise
#' central credible bands (`lower`, `upper`).
#'
#' @param fit A `bexolt_fit`.
#' @param grid Times at which to evaluate the warps; by default 101 points
#'   over the range of all observation times.
#' @param level Probability of the pointwise bands.
#' @param ndraws Number of draws, spread evenly over the chains, for the mean
#'   and the bands.
#' @return A list with `grid` and four matrices `best`, `mean`, `lower` and
#'   `upper`, one row per grid time and one column per curve, holding warped
#'   times (subtract `grid` to see the warps minus the identity).
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' w <- warp_functions(fit)
#' matplot(w$grid, w$mean - w$grid, type = "l", lty = 1,
#'   xlab = "time", ylab = "warp minus identity")
#' @export
warp_functions <- function(fit, grid = NULL, level = 0.9, ndraws = 200) {
  require_draws(fit, "fit")
  check_level(level)
  ndraws <- check_ndraws(ndraws)
  grid <- check_grid(grid, fit)
  N <- fit$model$N
  m <- times_matrix(grid, N, "grid")
  draws <- warped_draws(fit, m, ndraws)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  band <- apply(draws, c(1L, 2L), stats::quantile, probs = probs, names = FALSE)
  name <- function(x) {
    colnames(x) <- fit$model$names
    x
  }
  list(
    grid = as.vector(grid),
    best = name(warp_best(fit, m)),
    mean = name(matrix(apply(draws, c(1L, 2L), mean), nrow(m), N)),
    lower = name(matrix(band[1L, , ], nrow(m), N)),
    upper = name(matrix(band[2L, , ], nrow(m), N))
  )
}

#' Registered curves
#'
#' Each curve's observed values placed at its warped observation times, and
#' the registered curves resampled on a common grid by linear interpolation
#' (`NA` outside a curve's warped time range).
#'
#' @param fit A `bexolt_fit`.
#' @param estimate `"best"` or `"mean"`, as in [warp_times()].
#' @param grid Common grid for the resampled curves; by default 101 points
#'   over the range of all observation times.
#' @param ndraws Number of draws for `estimate = "mean"`.
#' @return A list with `time` (the observation times), `warped` (the warped
#'   times) and `y` (the values), each a matrix with one row per point and one
#'   column per curve, and `grid` with `resampled`, one row per grid time.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' reg <- registered_curves(fit)
#' matplot(reg$warped, reg$y, type = "l", lty = 1,
#'   xlab = "registered time", ylab = "value")
#' @export
registered_curves <- function(fit, estimate = c("best", "mean"), grid = NULL,
                              ndraws = 200) {
  require_draws(fit, "fit")
  estimate <- match_estimate(estimate)
  grid <- check_grid(grid, fit, empty = TRUE)
  m <- fit$model
  values <- curve_values(m)
  warped <- warp_times(fit, m$time, estimate = estimate, ndraws = ndraws)
  resampled <- vapply(seq_len(m$N), function(j) {
    stats::approx(warped[, j], values[, j], xout = grid, rule = 1, ties = mean)$y
  }, numeric(length(grid)))
  dim(resampled) <- c(length(grid), m$N)
  name <- function(x) {
    colnames(x) <- m$names
    x
  }
  list(
    time = name(m$time), warped = warped, y = name(values),
    grid = as.vector(grid), resampled = name(resampled)
  )
}

# Draws spread evenly over the pooled draws of all chains (the chains one
# after the other): min(ndraws, all) of them, as chain and row.
pooled_rows <- function(fit, ndraws) {
  M <- stored_draws(fit)
  total <- M * length(fit$chains)
  idx <- unique(round(seq(1, total, length.out = min(ndraws, total))))
  list(chain = (idx - 1L) %/% M + 1L, row = (idx - 1L) %% M + 1L)
}

#' Posterior draws of each curve's warp
#'
#' Carries times through the warp of every curve at each of `ndraws`
#' posterior draws, spread evenly over the stored draws of all chains (all
#' of them when there are fewer). Each draw's warped times are the model's
#' own (the shift, then each component in turn, as [warp_times()] applies
#' them), so the spread over the draws is the posterior uncertainty of the
#' registration; summaries such as [warp_functions()] are made from them.
#'
#' @param fit A `bexolt_fit`.
#' @param ndraws Number of draws.
#' @param times Times to warp: `NULL` (the default) for each curve's
#'   observation times, a vector applied to every curve, or a matrix with one
#'   column per curve.
#' @param inverse Apply the inverse warps (registered times back to each
#'   curve's own times).
#' @return An array of warped times with dimensions draws x times x curves,
#'   the curves named as in the fit, with attributes `chain` and
#'   `iteration`: the chain and stored draw each row comes from.
#' @seealso [warp_functions()] for means and bands, [template()] for the
#'   registered mean curve.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' w <- warp_draws(fit, ndraws = 50)
#' dim(w)
#' # The posterior sd of each curve's warped observation times.
#' round(apply(w, c(2, 3), sd)[1:5, ], 4)
#' @export
warp_draws <- function(fit, ndraws = 100, times = NULL, inverse = FALSE) {
  require_draws(fit, "fit")
  ndraws <- check_ndraws(ndraws)
  check_flag(inverse, "inverse")
  m <- if (is.null(times)) fit$model$time else times_matrix(times, fit$model$N)
  sel <- pooled_rows(fit, ndraws)
  out <- array(0, dim = c(length(sel$row), nrow(m), ncol(m)))
  for (d in seq_along(sel$row)) {
    ch <- fit$chains[[sel$chain[d]]]
    r <- sel$row[d]
    out[d, , ] <- warptimes_rc(m, fit$ncomp, ch$theta[r, ], ch$shift[r, ], inverse = inverse)
  }
  dimnames(out) <- list(draw = NULL, time = NULL, curve = fit$model$names)
  attr(out, "chain") <- sel$chain
  attr(out, "iteration") <- sel$row
  out
}

#' The registered mean curve with a credible band
#'
#' The template the curves are registered to: for each of `ndraws`
#' posterior draws, every curve's values are placed at its warped
#' observation times, interpolated linearly on a common grid, and averaged
#' over the curves (over those whose warped times reach a grid point). The
#' mean over the draws is the template, and pointwise quantiles over the
#' draws give its band. The band holds the uncertainty of the registration
#' only: the noise of the values enters the template through the average of
#' the curves, not through the band.
#'
#' @inheritParams warp_functions
#' @param grid Registered times at which to evaluate the template; by
#'   default 101 points over the range of all observation times.
#' @param ndraws Number of draws, spread evenly over the chains.
#' @return A data frame with columns `time` (the grid), `mean`, `lower`,
#'   `upper` (in the units of the values) and `curves`, the number of curves
#'   averaged at each time (at the best draw); `NA` where no curve reaches.
#' @seealso [registered_curves()], [warp_draws()].
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' tp <- template(fit)
#' head(tp)
#' reg <- registered_curves(fit)
#' matplot(reg$warped, reg$y, type = "l", lty = 1, col = "grey70",
#'   xlab = "registered time", ylab = "value")
#' polygon(c(tp$time, rev(tp$time)), c(tp$lower, rev(tp$upper)),
#'   col = adjustcolor("black", 0.3), border = NA)
#' lines(tp$time, tp$mean, lwd = 2)
#' @export
template <- function(fit, grid = NULL, level = 0.9, ndraws = 200) {
  require_draws(fit, "fit")
  check_level(level)
  ndraws <- check_ndraws(ndraws)
  grid <- check_grid(grid, fit)
  grid <- as.vector(grid)
  m <- fit$model
  values <- curve_values(m)
  mean_curve <- function(W) {
    v <- vapply(seq_len(m$N), function(j) {
      stats::approx(W[, j], values[, j], xout = grid, rule = 1, ties = mean)$y
    }, numeric(length(grid)))
    dim(v) <- c(length(grid), m$N)
    list(mean = rowMeans(v, na.rm = TRUE), n = rowSums(!is.na(v)))
  }
  W <- warp_draws(fit, ndraws)
  curves <- vapply(seq_len(dim(W)[1L]), function(d) {
    mean_curve(matrix(W[d, , ], m$T, m$N))$mean
  }, numeric(length(grid)))
  dim(curves) <- c(length(grid), dim(W)[1L])
  curves[is.nan(curves)] <- NA
  probs <- c((1 - level) / 2, (1 + level) / 2)
  band <- apply(curves, 1L, function(x) {
    if (all(is.na(x))) c(NA_real_, NA_real_) else stats::quantile(x, probs, names = FALSE, na.rm = TRUE)
  })
  avg <- rowMeans(curves, na.rm = TRUE)
  avg[is.nan(avg)] <- NA
  data.frame(
    time = grid, mean = avg, lower = band[1L, ], upper = band[2L, ],
    curves = mean_curve(warp_best(fit, m$time))$n
  )
}
