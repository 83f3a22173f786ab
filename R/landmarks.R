# Landmarks: a feature's time on each curve, before and after registration.

#' Spread of a landmark before and after registration
#'
#' Users of growth, gait or force curves judge a registration by how well it
#' lines up a feature that every curve has: the age of the pubertal growth
#' spurt, the time of heel strike, the peak of a force. This finds that
#' feature's time on each curve's own time axis, carries it through the
#' curve's fitted warp with [warp_times()], and reports how much the times
#' spread across the curves before and after: their standard deviation and
#' their MAD (scaled to the sd of a normal, [stats::mad()]), which one curve
#' whose feature is not the one the others have cannot dominate. A good
#' registration makes the registered spread small; one whose warps trade
#' timing for differences in height can make it larger than the raw one.
#'
#' For `"max"` and `"min"` a curve's landmark is the observation time of its
#' largest (smallest) value within `window`, refined by the vertex of the
#' parabola through that point and its two neighbours when both lie within
#' the window (on a coarse grid the raw grid time alone adds rounding spread
#' of up to half a step).
#'
#' @param fit A `bexolt_fit`.
#' @param landmark `"max"` or `"min"`; a function of a curve's times and values,
#'   `function(time, y)`, returning that curve's landmark time; or a numeric
#'   vector with one landmark time per curve, each on its curve's own axis.
#' @param window `NULL` or two times: search for `"max"` and `"min"` only
#'   between them (for growth velocity, `c(8, 18)` finds the pubertal peak
#'   rather than the velocity at birth). Ignored for the other landmarks.
#' @param estimate,ndraws The warps, as in [warp_times()].
#' @return A list of class `bexolt_landmarks` with `times`, a matrix with one
#'   row per curve and columns `raw` (the landmark on the curve's own axis)
#'   and `registered` (carried through its warp), and `spread`, a matrix with
#'   rows `raw` and `registered` and columns `sd` and `mad`.
#' @seealso [warp_times()] for the warps the landmarks go through.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' lm <- landmark_spread(fit, "max")
#' lm
#' lm$times[1:3, ]
#' # The second, lower peak of the example curves, found by a function.
#' second_peak <- function(time, y) {
#'   late <- time > 0.5
#'   time[late][which.max(y[late])]
#' }
#' landmark_spread(fit, second_peak)$spread
#' @export
landmark_spread <- function(fit, landmark = "max", window = NULL,
                            estimate = c("best", "mean"), ndraws = 200) {
  require_draws(fit, "fit")
  estimate <- match_estimate(estimate)
  m <- fit$model
  raw <- curve_landmarks(m$time, m$y, landmark, window)
  registered <- warp_times(fit, matrix(raw, 1L), estimate = estimate, ndraws = ndraws)[1L, ]
  times <- cbind(raw = raw, registered = unname(registered))
  rownames(times) <- m$names
  spread <- rbind(raw = spread_of(raw), registered = spread_of(registered))
  structure(list(times = times, spread = spread), class = "bexolt_landmarks")
}

#' @export
print.bexolt_landmarks <- function(x, digits = 3, ...) {
  cat(sprintf("Landmark of %d curves, spread across them:\n", nrow(x$times)))
  print(signif(x$spread, digits))
  invisible(x)
}

spread_of <- function(t) c(sd = stats::sd(t), mad = stats::mad(t))

# Each curve's landmark time on its own axis: `landmark` as landmark_spread()
# takes it, `time` and `y` one column per curve.
curve_landmarks <- function(time, y, landmark, window = NULL) {
  N <- ncol(y)
  time <- matrix(time, nrow(y), N)
  if (is.numeric(landmark) && !is.function(landmark)) {
    if (length(landmark) != N || any(!is.finite(landmark))) {
      bexolt_abort(
        sprintf(
          "`landmark` must hold %d finite times, one per curve, when it is numeric, not %s.",
          N, describe(landmark)
        ),
        "landmark"
      )
    }
    return(as.double(landmark))
  }
  if (is.function(landmark)) {
    out <- vapply(seq_len(N), function(j) {
      v <- landmark(time[, j], y[, j])
      if (!is.numeric(v) || length(v) != 1L || !is.finite(v)) {
        bexolt_abort(
          sprintf(
            "`landmark` must return one finite time for each curve; for curve %d it gave %s.",
            j, describe(v)
          ),
          "landmark"
        )
      }
      as.double(v)
    }, numeric(1))
    return(out)
  }
  if (!is.character(landmark) || length(landmark) != 1L || !landmark %in% c("max", "min")) {
    bexolt_abort(
      sprintf(
        "`landmark` must be \"max\", \"min\", a function(time, y) or one time per curve, not %s.",
        describe(landmark)
      ),
      "landmark"
    )
  }
  if (!is.null(window) && !(is.numeric(window) && length(window) == 2L &&
    all(is.finite(window)) && window[1] < window[2])) {
    bexolt_abort(
      sprintf("`window` must be NULL or two increasing finite times, not %s.", describe(window)),
      "window"
    )
  }
  sign <- if (landmark == "max") 1 else -1
  vapply(seq_len(N), function(j) {
    t <- time[, j]
    v <- sign * y[, j]
    inside <- if (is.null(window)) rep(TRUE, length(t)) else t >= window[1] & t <= window[2]
    if (!any(inside)) {
      bexolt_abort(
        sprintf("`window` holds none of curve %d's observation times.", j),
        "window"
      )
    }
    idx <- which(inside)
    i <- idx[which.max(v[idx])]
    if (i > 1L && i < length(t) && inside[i - 1L] && inside[i + 1L]) {
      vertex(t[(i - 1L):(i + 1L)], v[(i - 1L):(i + 1L)])
    } else {
      t[i]
    }
  }, numeric(1))
}

# The time of the vertex of the parabola through three points whose middle
# one is the highest; the middle time when the three lie on a line.
vertex <- function(t, v) {
  a <- (t[2] - t[1]) * (v[2] - v[3])
  b <- (t[2] - t[3]) * (v[2] - v[1])
  den <- a - b
  if (!is.finite(den) || den == 0) {
    return(t[2])
  }
  t[2] - 0.5 * ((t[2] - t[1]) * a - (t[2] - t[3]) * b) / den
}
