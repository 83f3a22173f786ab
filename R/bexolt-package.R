#' bexolt: Bayesian time warping and registration of curves
#'
#' bexolt registers a set of curves by a Bayesian time-warping model. Every
#' curve has a time shift, and warp components (biweight-shaped bumps
#' standing perpendicular to the identity line) deform its time axis; the
#' curves are compared pairwise under Gaussian noise whose variance may vary
#' over time through variance bumps. The posterior is sampled by an adaptive
#' Metropolis-within-Gibbs sampler written in C++, and models are grown one
#' warp component at a time.
#'
#' The main functions:
#' * [bexolt()] fits the model, by default exploring from several starts
#'   before the production chains; [add_component()] grows a fit by one
#'   component, [extend_fit()] runs its chains longer, [convergence()]
#'   gives the checks it warns about and [curve_misfit()] the curves that
#'   fit far worse than the others.
#' * [summary.bexolt_fit()], [plot.bexolt_fit()] and the draws methods
#'   ([bexolt-draws]: `as.array()`, `as.matrix()`, `as.data.frame()`,
#'   posterior's `as_draws()` and accessors, coda's `as.mcmc.list()`, so
#'   bayesplot's plots take a fit) inspect it.
#' * [registered_curves()], [warp_functions()] and [warp_times()] use the
#'   registration.
#' * [simulate_curves()] makes data from the model; [bexolt_curves] is an
#'   example data set made with it.
#'
#' @name bexolt-package
#' @docType package
#' @keywords internal
#' @useDynLib bexolt, .registration = TRUE, .fixes = "C_"
NULL
