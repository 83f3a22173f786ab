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

#' Heights of the children of the Berkeley Growth Study
#'
#' Heights of 39 boys and 54 girls measured at the same 31 ages from 1 to 18
#' years: quarterly to age 2, yearly to 8 and half-yearly after. Growth
#' velocity curves made from them by [growth_velocity()] are a standard test
#' of curve registration: the pubertal growth spurt peaks at about 11.5 years
#' for girls and 13.5 for boys, with a spread of about a year across
#' children.
#'
#' @format A data frame with 2883 rows, one per measurement, in the order of
#'   the source (boys first, each child's ages in order):
#' \describe{
#'   \item{sex}{Factor with levels `boy` and `girl`.}
#'   \item{child}{Factor: the child's id, `boy01` to `boy39` and `girl01` to
#'     `girl54`.}
#'   \item{age}{Age in years.}
#'   \item{height}{Height in cm.}
#' }
#' @source Tuddenham, R. D. and Snyder, M. M. (1954). Physical growth of
#'   California boys and girls from birth to eighteen years. *University of
#'   California Publications in Child Development* 1, 183-364. The values are
#'   those of the data set `growth` of the R package fda (Ramsay, Graves and
#'   Hooker), which distributes them under the GPL (>= 2); they are copied
#'   unchanged, in long format, by `data-raw/berkeley_growth.R` in the package
#'   sources, and that licence applies to this data set.
#' @examples
#' girls <- berkeley_growth[berkeley_growth$sex == "girl", ]
#' plot(height ~ age, data = girls, col = "grey40", xlab = "age (years)",
#'   ylab = "height (cm)")
#' v <- growth_velocity(berkeley_growth, sex = "girl")
#' matplot(v$time, v$y, type = "l", lty = 1, xlab = "age (years)",
#'   ylab = "growth velocity (cm/year)")
"berkeley_growth"

#' An example fit
#'
#' [bexolt()] on [bexolt_curves] with one warp component (the model that made
#' the curves), the default weight and exploration, 4 chains of 1200
#' iterations of 200 sweeps each, 400 of them burn-in, so that 800 draws per
#' chain are stored; its chains pass the convergence checks of
#' [convergence()]. The help pages use it to show what a fit holds without
#' fitting again. Made by `data-raw/bexolt_fit.R`.
#'
#' @format A `bexolt_fit` (see [bexolt()]).
#' @examples
#' bexolt_fit
#' summary(bexolt_fit, pars = c("c[1]", "l[1]", "r[1]", "sigma"))
"bexolt_fit"
