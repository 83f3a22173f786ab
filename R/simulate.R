#' Simulate curves from the time-warping model
#'
#' Makes curves by shifting and warping the time axis of a template with known
#' parameters and adding Gaussian noise, as the model of [bexolt()] describes
#' them: curve \eqn{j} observed at time \eqn{t} has the value
#' \eqn{f(w_j(t)) + \epsilon}, where \eqn{w_j} shifts \eqn{t} by \eqn{s_j}
#' and then applies the warp components with curve \eqn{j}'s amplitudes (the
#' library's own warp), \eqn{f} is the template and \eqn{\epsilon} has
#' standard deviation `sigma`. Registering the curves, that is placing each
#' value at its warped time, lines them all up on the template.
#'
#' Shifts and each component's amplitudes are centred to sum to zero over the
#' curves, as the model requires. Random draws use R's generator: call
#' [set.seed()] first for reproducible data.
#'
#' @param ncurve Number of curves, at least 2.
#' @param npoint Number of time points per curve, at least 2.
#' @param time Observation times shared by all curves, increasing; by default
#'   `npoint` equally spaced times on \[0, 1\].
#' @param shift Shifts of the curves (`ncurve` values); by default drawn
#'   uniformly within +-6% of the time range.
#' @param centre,left,right Centre, left end and right end of each warp
#'   component (one value per component, `left < centre < right`); by default
#'   one component over the middle of the time range.
#' @param amp Amplitudes: a matrix with one row per component and one column
#'   per curve (a vector for one component), within (-1, 1) after centring;
#'   by default drawn uniformly on (-0.6, 0.6).
#' @param sigma Noise standard deviation, at least 0.
#' @param template The template \eqn{f}: a function of time; by default two
#'   Gaussian peaks of heights 1 and 0.7 at 30% and 65% of the time range.
#' @return A list with `time`, `y` and `warped` (matrices with one row per
#'   point and one column per curve: observation times, values and the true
#'   warped times), `truth` (a list of `shift`, `centre`, `left`, `right`,
#'   `amp` and `sigma`) and `template` (a data frame of the template on 201
#'   times over the range of `time`). It can be passed to [bexolt()] as it is.
#' @examples
#' set.seed(1)
#' sim <- simulate_curves(ncurve = 4, npoint = 30)
#' matplot(sim$time, sim$y, type = "l", lty = 1, xlab = "time", ylab = "value")
#' sim$truth$shift
#' @export
simulate_curves <- function(ncurve = 5, npoint = 30, time = NULL, shift = NULL,
                            centre = NULL, left = NULL, right = NULL,
                            amp = NULL, sigma = 0.05, template = NULL) {
  N <- check_count(ncurve, "ncurve", min = 2, max = 1e5)
  T <- check_count(npoint, "npoint", min = 2, max = 1e7)
  if (is.null(time)) time <- seq(0, 1, length.out = T)
  if (!is.numeric(time) || length(time) != T || any(!is.finite(time)) ||
    any(diff(time) <= 0)) {
    bexolt_abort(
      sprintf(
        "`time` must be %d finite, strictly increasing times (one per point), not %s.",
        T, describe(time)
      ),
      "time"
    )
  }
  tmin <- time[1]
  trange <- time[T] - tmin
  comp <- sim_components(centre, left, right, tmin, trange)
  K <- length(comp$centre)
  # The shifts are drawn before the amplitudes: the order of the draws
  # fixes the curves a seed makes.
  shift <- sim_shifts(shift, N, trange)
  amp <- sim_amplitudes(amp, K, N)
  sigma <- check_number(sigma, "sigma", min = 0)
  if (is.null(template)) {
    template <- function(t) {
      u <- (t - tmin) / trange
      exp(-((u - 0.3) / 0.07)^2) + 0.7 * exp(-((u - 0.65) / 0.06)^2)
    }
  }
  if (!is.function(template)) {
    bexolt_abort(
      sprintf("`template` must be a function of time, not %s.", describe(template)),
      "template"
    )
  }
  tm <- matrix(as.double(time), T, N)
  theta <- c(comp$centre, comp$left, comp$right, as.vector(t(amp[, -N, drop = FALSE])), sigma)
  warped <- warptimes_rc(tm, K, theta, shift[-N])
  f <- template(as.vector(warped))
  if (!is.numeric(f) || length(f) != T * N || any(!is.finite(f))) {
    bexolt_abort(
      "`template` must return one finite value for each time it is given.",
      "template"
    )
  }
  y <- matrix(f + stats::rnorm(T * N, 0, sigma), T, N)
  grid <- seq(tmin, time[T], length.out = 201L)
  list(
    time = tm, y = y, warped = warped,
    truth = list(
      shift = shift, centre = comp$centre, left = comp$left, right = comp$right, amp = amp,
      sigma = sigma
    ),
    template = data.frame(time = grid, value = template(grid))
  )
}

# The warp components of simulated curves: by default one over the middle
# of the time range (which starts at `tmin` and spans `trange`).
sim_components <- function(centre, left, right, tmin, trange) {
  if (is.null(centre) && is.null(left) && is.null(right)) {
    centre <- tmin + 0.5 * trange
    left <- tmin + 0.2 * trange
    right <- tmin + 0.8 * trange
  }
  K <- length(centre)
  ok <- is.numeric(centre) && is.numeric(left) && is.numeric(right) && K >= 1L &&
    length(left) == K && length(right) == K &&
    all(is.finite(c(centre, left, right))) && all(left < centre & centre < right)
  if (!ok) {
    bexolt_abort(
      "`centre`, `left` and `right` must hold one finite value per component, with left < centre < right.",
      "centre"
    )
  }
  list(centre = centre, left = left, right = right)
}

# The N shifts of simulated curves, centred: by default drawn uniformly
# within +-6% of the time range.
sim_shifts <- function(shift, N, trange) {
  if (is.null(shift)) shift <- stats::runif(N, -0.06, 0.06) * trange
  if (!is.numeric(shift) || length(shift) != N || any(!is.finite(shift))) {
    bexolt_abort(
      sprintf("`shift` must hold %d finite shifts, one per curve, not %s.", N, describe(shift)),
      "shift"
    )
  }
  shift <- shift - mean(shift)
  if (any(abs(shift[-N]) > trange / 4)) {
    bexolt_abort(
      "`shift` must stay within a quarter of the time range once centred.",
      "shift"
    )
  }
  shift
}

# The K x N amplitudes of simulated curves, each component's centred: by
# default drawn uniformly on (-0.6, 0.6).
sim_amplitudes <- function(amp, K, N) {
  if (is.null(amp)) amp <- matrix(stats::runif(K * N, -0.6, 0.6), K, N)
  if (!is.matrix(amp)) amp <- matrix(amp, nrow = 1L)
  if (!is.numeric(amp) || !identical(dim(amp), c(K, N)) || any(!is.finite(amp))) {
    bexolt_abort(
      sprintf(
        "`amp` must be a %d x %d matrix of amplitudes (components x curves), not %s.",
        K, N, describe(amp)
      ),
      "amp"
    )
  }
  amp <- amp - rowMeans(amp)
  if (any(abs(amp) >= 1)) {
    bexolt_abort("`amp` must lie within (-1, 1) once centred.", "amp")
  }
  amp
}
