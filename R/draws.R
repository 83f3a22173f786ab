# Named draws of a fit: one matrix per chain with a column per parameter.
#
# Names, 1-based: c[k], l[k], r[k] (centre, left end, right end of component
# k), a[k,i] (amplitude of component k for curve i, the last curve's derived),
# sigma, shift[i] (the last curve's derived), bump_left[b], bump_centre[b],
# bump_right[b], weight[b], and logpost, the log posterior of the draw.

param_names <- function(N, K, B) {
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
    "logpost"
  )
}

# Names of the parameters that no update proposes: derived from the others.
derived_names <- function(N, K) {
  c(sprintf("a[%d,%d]", seq_len(K), N), sprintf("shift[%d]", N), "logpost")
}

chain_draws <- function(ch, N, K, B) {
  theta <- ch$theta
  M <- nrow(theta)
  amps <- lapply(seq_len(K), function(k) {
    stored <- theta[, 3L * K + (k - 1L) * (N - 1L) + seq_len(N - 1L), drop = FALSE]
    cbind(stored, -rowSums(stored))
  })
  out <- cbind(
    theta[, seq_len(3L * K), drop = FALSE],
    do.call(cbind, amps),
    theta[, ncol(theta)],
    ch$shift, -rowSums(ch$shift),
    ch$vbump, ch$vweight,
    ch$logpost
  )
  dim(out) <- c(M, length(param_names(N, K, 0L)) + 4L * B)
  colnames(out) <- param_names(N, K, B)
  out
}

# A list of per-chain draw matrices.
fit_draws <- function(fit) {
  m <- fit$model
  lapply(fit$chains, chain_draws, N = m$N, K = fit$ncomp, B = m$B)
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

#' Convert a fit to coda or posterior draws
#'
#' `as.mcmc.list()` gives a [coda::mcmc.list()] with one [coda::mcmc()] per
#' chain, iterations numbered from `nburn + 1`; `as_draws()` gives a
#' [posterior::draws_array()], so every `posterior::as_draws_*()` conversion
#' works too. Parameters are named `c[k]`, `l[k]`, `r[k]` (centre, left and
#' right end of component `k`), `a[k,i]` (amplitude of component `k` for curve
#' `i`; the last curve's is derived), `sigma`, `shift[i]` (the last derived),
#' `bump_left[b]`, `bump_centre[b]`, `bump_right[b]`, `weight[b]`, and
#' `logpost`, the log posterior of each draw.
#'
#' @param x A `bexolt_fit`.
#' @param ... Not used.
#' @return An `mcmc.list` or a `draws_array`.
#' @name bexolt-conversions
#' @examples
#' fit <- bexolt(bexolt_curves, niter = 300, nburn = 150, chains = 2,
#'   cores = 1, seed = 3)
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   coda::gelman.diag(coda::as.mcmc.list(fit)[, c("shift[1]", "sigma")])
#' }
#' if (requireNamespace("posterior", quietly = TRUE)) {
#'   posterior::summarise_draws(posterior::as_draws(fit))
#' }
NULL

#' @rdname bexolt-conversions
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.bexolt_fit <- function(x, ...) {
  if (!requireNamespace("coda", quietly = TRUE)) {
    bexolt_abort("as.mcmc.list() needs the coda package; install it first.")
  }
  start <- x$settings$nburn + 1
  coda::mcmc.list(lapply(fit_draws(x), coda::mcmc, start = start, thin = 1))
}

#' @rdname bexolt-conversions
#' @exportS3Method posterior::as_draws
as_draws.bexolt_fit <- function(x, ...) {
  if (!requireNamespace("posterior", quietly = TRUE)) {
    bexolt_abort("as_draws() needs the posterior package; install it first.")
  }
  posterior::as_draws_array(draws_array(x))
}
