# Named draws of a fit: one matrix per chain with a column per parameter.
#
# Names, 1-based: c[k], l[k], r[k] (centre, left end, right end of component
# k), a[k,i] (amplitude of component k for curve i, the last curve's derived),
# sigma, shift[i] (the last curve's derived), bump_left[b], bump_centre[b],
# bump_right[b], weight[b], with amplitude = "scale" offset[i] and
# logscale[i] (each curve's offset, in the values' units, and log scale; the
# last curve's derived), and logpost, the log posterior of the draw.

param_names <- function(N, K, B, heights = FALSE) {
  k <- seq_len(K)
  b <- seq_len(B)
  bumps <- if (B > 0L) {
    as.vector(rbind(
      sprintf("bump_left[%d]", b), sprintf("bump_centre[%d]", b),
      sprintf("bump_right[%d]", b)
    ))
  }
  c(
    sprintf("c[%d]", k), sprintf("l[%d]", k), sprintf("r[%d]", k),
    sprintf("a[%d,%d]", rep(k, each = N), rep(seq_len(N), K)),
    "sigma", sprintf("shift[%d]", seq_len(N)),
    bumps, if (B > 0L) sprintf("weight[%d]", b),
    if (heights) c(sprintf("offset[%d]", seq_len(N)), sprintf("logscale[%d]", seq_len(N))),
    "logpost"
  )
}

# Names of the parameters that no update proposes: derived from the others.
derived_names <- function(N, K, heights = FALSE) {
  c(
    sprintf("a[%d,%d]", seq_len(K), N), sprintf("shift[%d]", N),
    if (heights) c(sprintf("offset[%d]", N), sprintf("logscale[%d]", N)), "logpost"
  )
}

# The chains hold the sampler's states, whose noise level and bump weights
# are in units of the values divided by `scale` (see value_scale()); the
# draws give them in the user's units.
chain_draws <- function(ch, N, K, B, scale = 1) {
  theta <- ch$theta
  M <- nrow(theta)
  amps <- lapply(seq_len(K), function(k) {
    stored <- theta[, 3L * K + (k - 1L) * (N - 1L) + seq_len(N - 1L), drop = FALSE]
    cbind(stored, -rowSums(stored))
  })
  out <- cbind(
    theta[, seq_len(3L * K), drop = FALSE],
    do.call(cbind, amps),
    theta[, ncol(theta)] * scale,
    ch$shift, -rowSums(ch$shift),
    ch$vbump, ch$vweight * scale,
    if (!is.null(ch$offset)) cbind(ch$offset * scale, ch$logscale),
    ch$logpost
  )
  heights <- !is.null(ch$offset)
  dim(out) <- c(M, length(param_names(N, K, 0L, heights)) + 4L * B)
  colnames(out) <- param_names(N, K, B, heights)
  out
}

# A list of per-chain draw matrices.
fit_draws <- function(fit) {
  m <- fit$model
  lapply(fit$chains, chain_draws, N = m$N, K = fit$ncomp, B = m$B, scale = value_scale_of(m))
}

# The scale a fit's values were divided by: 1 for fits made before values
# were scaled.
value_scale_of <- function(model) {
  if (is.null(model$scale)) 1 else model$scale
}

# The values of the curves in the user's units.
curve_values <- function(model) {
  if (is.null(model$values)) model$y else model$values
}

# Draws of all chains as an iterations x chains x parameters array.
draws_array <- function(fit) {
  d <- fit_draws(fit)
  arr <- array(
    unlist(d, use.names = FALSE),
    dim = c(nrow(d[[1L]]), ncol(d[[1L]]), length(d))
  )
  arr <- aperm(arr, c(1L, 3L, 2L))
  dimnames(arr) <- list(
    iteration = NULL, chain = as.character(seq_along(d)),
    variable = colnames(d[[1L]])
  )
  arr
}

#' Draws of a fit: coda, posterior, arrays and data frames
#'
#' The stored draws of every production chain, in the layouts R users and
#' their packages take:
#' * `as.array()`: an iterations x chains x variables array, as
#'   [bayesplot][bayesplot::MCMC-overview] takes it, so `mcmc_trace(fit)` and
#'   the other `mcmc_*()` plots work on a fit;
#' * `as.matrix()`: draws x variables, the chains one after the other;
#' * `as.data.frame()`: the same as a data frame, one column per variable
#'   (use [posterior::as_draws_df()] for the chain and iteration columns);
#' * `as_draws()`: a [posterior::draws_array()], so every
#'   `posterior::as_draws_*()` conversion and [posterior::summarise_draws()]
#'   work on a fit, as do [posterior::nchains()], [posterior::niterations()],
#'   [posterior::ndraws()] and [posterior::variables()];
#' * `as.mcmc.list()`: a [coda::mcmc.list()] with one [coda::mcmc()] per
#'   chain, iterations numbered from `nburn + 1`.
#'
#' Parameters are named `c[k]`, `l[k]`, `r[k]` (centre, left and right end of
#' component `k`), `a[k,i]` (amplitude of component `k` for curve `i`; the
#' last curve's is derived), `sigma`, `shift[i]` (the last derived),
#' `bump_left[b]`, `bump_centre[b]`, `bump_right[b]`, `weight[b]`, and
#' `logpost`, the log posterior of each draw. `sigma` and `weight[b]` are in
#' the units of the values; `logpost` is the log posterior of the values
#' divided by the fit's scale (see *Scale of the values* in [bexolt()]), so
#' it is the same for `y` and `10 * y`.
#'
#' @param x A `bexolt_fit`.
#' @param pars Names of the parameters to keep; all by default.
#' @param ... Not used; an error when given.
#' @param row.names,optional Not used: the rows are the draws.
#' @return An array, matrix, data frame, `draws_array` or `mcmc.list`; a
#'   count or the variable names for the posterior accessors.
#' @name bexolt-draws
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' dim(as.array(fit))
#' head(as.data.frame(fit, pars = c("shift[1]", "sigma")))
#' posterior::summarise_draws(fit)
#' posterior::ndraws(fit)
#' if (requireNamespace("bayesplot", quietly = TRUE)) {
#'   bayesplot::mcmc_trace(fit, pars = c("shift[1]", "sigma"))
#' }
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   coda::gelman.diag(coda::as.mcmc.list(fit)[, c("shift[1]", "sigma")])
#' }
NULL

# The draws array of a fit with stored draws, restricted to `pars`.
fit_array <- function(x, ..., pars, fn) {
  check_dots(..., fn = fn, known = "pars")
  require_draws(x, "x")
  arr <- draws_array(x)
  if (!is.null(pars)) {
    check_pars(pars, dimnames(arr)$variable)
    arr <- arr[, , pars, drop = FALSE]
  }
  arr
}

#' @rdname bexolt-draws
#' @export
as.array.bexolt_fit <- function(x, ..., pars = NULL) {
  fit_array(x, ..., pars = pars, fn = "as.array")
}

#' @rdname bexolt-draws
#' @export
as.matrix.bexolt_fit <- function(x, ..., pars = NULL) {
  stack_chains(fit_array(x, ..., pars = pars, fn = "as.matrix"))
}

# An iterations x chains x variables array as a draws x variables matrix,
# the chains one after the other.
stack_chains <- function(arr) {
  d <- dim(arr)
  m <- matrix(arr, nrow = d[1] * d[2], ncol = d[3])
  colnames(m) <- dimnames(arr)$variable
  m
}

#' @rdname bexolt-draws
#' @export
as.data.frame.bexolt_fit <- function(x, row.names = NULL, optional = FALSE, ...,
                                     pars = NULL) {
  if (!is.null(row.names) || !identical(optional, FALSE)) {
    bexolt_abort(
      "`row.names` and `optional` are not used: the rows of the data frame are the draws.",
      "row.names"
    )
  }
  m <- stack_chains(fit_array(x, ..., pars = pars, fn = "as.data.frame"))
  as.data.frame(m, check.names = FALSE)
}

#' @rdname bexolt-draws
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.bexolt_fit <- function(x, ...) {
  if (!requireNamespace("coda", quietly = TRUE)) {
    bexolt_abort("as.mcmc.list() needs the coda package; install it first.")
  }
  check_dots(..., fn = "as.mcmc.list")
  start <- x$settings$nburn + 1
  coda::mcmc.list(lapply(fit_draws(x), coda::mcmc, start = start, thin = 1))
}

#' @rdname bexolt-draws
#' @exportS3Method posterior::as_draws
as_draws.bexolt_fit <- function(x, ...) {
  posterior::as_draws_array(draws_array(x))
}

#' @rdname bexolt-draws
#' @exportS3Method posterior::nchains
nchains.bexolt_fit <- function(x) length(x$chains)

#' @rdname bexolt-draws
#' @exportS3Method posterior::niterations
niterations.bexolt_fit <- function(x) stored_draws(x)

#' @rdname bexolt-draws
#' @exportS3Method posterior::ndraws
ndraws.bexolt_fit <- function(x) length(x$chains) * stored_draws(x)

#' @rdname bexolt-draws
#' @exportS3Method posterior::variables
variables.bexolt_fit <- function(x, ...) {
  param_names(x$model$N, x$ncomp, x$model$B, has_heights(x$model))
}
