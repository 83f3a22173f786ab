#' Print a fit
#'
#' A short description of a `bexolt_fit`: data sizes, components, chains and
#' draws, the best log posterior and the posterior mean shifts, and the
#' curves that fit far worse than the others ([curve_misfit()]).
#'
#' @param x A `bexolt_fit`.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' print(fit)
#' @export
print.bexolt_fit <- function(x, ...) {
  m <- x$model
  s <- x$settings
  plural <- function(n, word) sprintf("%s %s%s", format(n), word, if (n == 1) "" else "s")
  cat(sprintf(
    "bexolt fit: %s x %s, %s, %s\n",
    plural(m$N, "curve"), plural(m$T, "point"), plural(x$ncomp, "warp component"),
    plural(m$B, "variance bump")
  ))
  cat(sprintf(
    "%s x %s (niter = %s, nburn = %s, nsweep = %s)\n",
    plural(length(x$chains), "chain"), plural(stored_draws(x), "stored draw"),
    format(s$niter), format(s$nburn), format(s$nsweep)
  ))
  cat(weight_line(x), "\n", sep = "")
  if (amplitude_code(m) == 1L) cat("amplitude terms: an offset per pair, integrated out\n")
  if (amplitude_code(m) == 2L) cat("amplitude terms: an offset and a log scale per curve, sampled\n")
  if (!is.null(x$ncomp_search)) cat("ncomp = \"auto\": ", x$ncomp_search$stopped, "\n", sep = "")
  if (stored_draws(x) > 0L) {
    best <- best_draw(x)
    cat(sprintf(
      "best log posterior %s (chain %d, draw %d)\n",
      format(best$logpost, digits = 6), best$chain, best$row
    ))
    d <- do.call(rbind, fit_draws(x))
    shifts <- colMeans(d[, sprintf("shift[%d]", seq_len(m$N)), drop = FALSE])
    cat("posterior mean shifts:", format(signif(shifts, 3)), "\n")
    cat(odd_line(curve_misfit(x)))
  }
  cat(hop_line(x))
  for (ex in x$explore) {
    kind <- if (!is.null(ex$start)) sprintf(" (%s start)", ex$start[ex$winner]) else ""
    cat(sprintf(
      "K = %d: exploration chain %d of %d%s won; best log posteriors %s\n",
      ex$ncomp, ex$winner, length(ex$logpost), kind,
      paste(format(sort(ex$logpost, decreasing = TRUE), digits = 4), collapse = " ")
    ))
  }
  cat("See summary() for estimates and diagnostics, plot() for pictures.\n")
  invisible(x)
}

#' Summarise the posterior of a fit
#'
#' Posterior means, standard deviations and quantiles of every parameter,
#' with posterior's convergence diagnostics over all chains, and the share
#' of stored iterations in which each sampled parameter changed value (the
#' library keeps no acceptance counts; with `nsweep > 1` a parameter may move
#' and come back within one iteration). The table is
#' [posterior::summarise_draws()] of the fit with these measures:
#' * `rhat`: the rank-normalised split R-hat, [posterior::rhat()];
#'   [convergence()] flags values above 1.01;
#' * `ess_bulk`, `ess_tail`: bulk and tail effective sample sizes,
#'   [posterior::ess_bulk()] and [posterior::ess_tail()]; flagged below 100
#'   per chain;
#' * `mcse_mean`: the Monte Carlo standard error of the mean,
#'   [posterior::mcse_mean()].
#'
#' @param object A `bexolt_fit`.
#' @param probs Probabilities of the quantiles, as in rstan; the columns are
#'   named as [posterior::quantile2()] names them (`q5`, `q95`).
#' @param pars Names of the parameters to summarise (see [bexolt-draws] for
#'   the names); all by default.
#' @param level Instead of `probs`: the probability of a central interval,
#'   so `level = 0.9` means `probs = c(0.05, 0.95)`.
#' @param ... Not used; an error when given.
#' @return A `summary.bexolt_fit`: a list with `table`, a data frame with one
#'   row per parameter and columns `mean`, `sd`, the quantiles, `rhat`,
#'   `ess_bulk`, `ess_tail`, `mcse_mean` and `changed` (NA for derived
#'   parameters and the log posterior), `misfit` (the table of
#'   [curve_misfit()]; the print names the curves that fit far worse than
#'   the others) and the fit's sizes.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' s <- summary(fit)
#' s
#' s$table["sigma", ]
#' summary(fit, probs = c(0.025, 0.5, 0.975), pars = c("shift[1]", "sigma"))
#' @export
summary.bexolt_fit <- function(object, ..., probs = c(0.05, 0.95), pars = NULL,
                               level = NULL) {
  check_dots(..., fn = "summary", known = c("probs", "pars", "level"))
  if (!is.null(level)) {
    if (!missing(probs)) {
      bexolt_abort("Give `probs` or `level`, not both.", "level")
    }
    check_level(level)
    probs <- c((1 - level) / 2, (1 + level) / 2)
  }
  check_probs(probs)
  require_draws(object, "object")
  d <- as_draws.bexolt_fit(object)
  vars <- posterior::variables(d)
  if (!is.null(pars)) {
    check_pars(pars, vars)
    vars <- pars
    d <- posterior::subset_draws(d, variable = vars)
  }
  tb <- posterior::summarise_draws(
    d, "mean", "sd", ~ posterior::quantile2(.x, probs = probs),
    "rhat", "ess_bulk", "ess_tail", "mcse_mean"
  )
  table <- summary_frame(tb)
  derived <- derived_names(object$model$N, object$ncomp, has_heights(object$model))
  arr <- draws_array(object)
  table$changed <- vapply(vars, function(v) {
    x <- arr[, , v]
    dim(x) <- dim(arr)[1:2]
    if (v %in% derived || nrow(x) < 2L) NA_real_ else mean(diff(x) != 0)
  }, numeric(1))
  structure(
    list(
      table = table, probs = probs, ncomp = object$ncomp, N = object$model$N,
      T = object$model$T, B = object$model$B, chains = length(object$chains),
      draws = stored_draws(object), best = best_draw(object)$logpost,
      misfit = curve_misfit(object)
    ),
    class = "summary.bexolt_fit"
  )
}

#' @rdname summary.bexolt_fit
#' @param x A `summary.bexolt_fit`.
#' @param digits Significant digits to print.
#' @export
print.summary.bexolt_fit <- function(x, digits = 3, ...) {
  cat(sprintf(
    "bexolt posterior: %d curves x %d points, K = %d, B = %d; %d chain%s x %d draws\n",
    x$N, x$T, x$ncomp, x$B, x$chains, if (x$chains == 1L) "" else "s", x$draws
  ))
  tb <- x$table
  tb$ess_bulk <- round(tb$ess_bulk)
  tb$ess_tail <- round(tb$ess_tail)
  # One table, however narrow the console: a wrapped table would put its
  # last columns in a second block under the first.
  lines <- withr::with_options(
    list(width = 10000L),
    utils::capture.output(print(format(tb, digits = digits), quote = FALSE))
  )
  cat(lines, sep = "\n")
  cat(sprintf(
    paste0(
      "rhat: rank-normalised split R-hat (posterior), above %s flags unmixed chains;\n",
      "ess_bulk, ess_tail: bulk and tail effective sample sizes, below %d (%d per chain) ",
      "flag too few;\nmcse_mean: Monte Carlo standard error of the mean; ",
      "changed: share of stored iterations in which the value changed\n"
    ),
    format(rhat_limit), ess_per_chain * x$chains, ess_per_chain
  ))
  if (!is.null(x$misfit)) cat(odd_line(x$misfit))
  invisible(x)
}

# A line naming the curves that fit far worse than the others (see
# curve_misfit()), or nothing.
odd_line <- function(mf) {
  idx <- which(mf$odd)
  if (length(idx) == 0L) {
    return("")
  }
  sprintf(
    "fits far worse than the others: curve %s (misfit %s times the median curve's); see curve_misfit()\n",
    paste(curve_labels(mf$curve, idx), collapse = ", "),
    paste(format(mf$ratio[idx], digits = 2), collapse = ", ")
  )
}

# The curves the chains hop between two states of their own (see
# bexolt(), *Sampler moves*), as the last run's first chain carries them.
hop_line <- function(fit) {
  h <- fit$chains[[1L]]$adapt$hop
  if (is.null(h)) {
    return("")
  }
  idx <- as.integer(matrix(h, fit$ncomp + 2L)[1L, ])
  sprintf("curves that hop between two states of their own: %s\n",
    paste(curve_labels(fit$model$names, idx), collapse = ", "))
}

require_draws <- function(fit, arg = "x") {
  check_fit(fit, arg)
  if (stored_draws(fit) == 0L) {
    bexolt_abort(
      sprintf("`%s` has no stored draws: its run had `nburn` >= `niter`.", arg),
      arg
    )
  }
  invisible(fit)
}

check_pars <- function(pars, vars) {
  if (!is.character(pars) || length(pars) == 0L || anyNA(pars) || !all(pars %in% vars)) {
    bad <- if (is.character(pars)) setdiff(pars, vars) else pars
    shown <- if (length(vars) > 8L) c(utils::head(vars, 8L), "...") else vars
    bexolt_abort(
      sprintf(
        "`pars` must name parameters of the fit (%s), not %s.",
        paste(shown, collapse = ", "), describe(bad)
      ),
      "pars"
    )
  }
  invisible(pars)
}

# The stored draw with the highest log posterior over all chains.
best_draw <- function(fit) {
  lp <- vapply(fit$chains, function(ch) max(ch$logpost), numeric(1))
  chain <- which.max(lp)
  ch <- fit$chains[[chain]]
  row <- which.max(ch$logpost)
  list(
    chain = chain, row = row, logpost = ch$logpost[row],
    theta = ch$theta[row, ], shift = ch$shift[row, ]
  )
}

# How the fit weighs the log-likelihood, in words.
weight_line <- function(x) {
  w <- x$settings$weight
  if (is.null(w)) w <- 1
  label <- fit_weight(x)
  what <- switch(as.character(label),
    pair = "pair (w = 1: the average over all ordered pairs of curves)",
    curve = sprintf("curve (w = N/2 = %s: every observation counted once)", format(w)),
    sprintf("w = %s", format(w))
  )
  paste("likelihood weight:", what)
}
