#' Example curves made from the time-warping model
#'
#' Six curves of 40 points on \[0, 1\], made by [simulate_curves()] from a
#' template of two Gaussian peaks (heights 1 and 0.7 at times 0.3 and 0.65):
#' each curve's time axis is shifted and then warped by one component (centre
#' 0.5, ends 0.2 and 0.8), and noise with standard deviation 0.04 is added.
#' The script `data-raw/bexolt_curves.R` in the package sources makes it.
#'
#' @format A list, as [simulate_curves()] returns it:
#' \describe{
#'   \item{time}{40 x 6 matrix of observation times (the same for every curve).}
#'   \item{y}{40 x 6 matrix of observed values, one column per curve.}
#'   \item{warped}{40 x 6 matrix of the true warped times.}
#'   \item{truth}{The true parameters: `shift` (6 values summing to zero),
#'     `centre`, `left`, `right`, `amp` (1 x 6, summing to zero) and `sigma`.}
#'   \item{template}{Data frame of the template (`time`, `value`) on 201 times.}
#' }
#' @examples
#' matplot(bexolt_curves$time, bexolt_curves$y, type = "l", lty = 1,
#'   xlab = "time", ylab = "value")
#' bexolt_curves$truth$shift
"bexolt_curves"
