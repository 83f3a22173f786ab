#' Print a fit
#'
#' A short description of a `bexolt_fit`: data sizes, components, chains and
#' draws, the best log posterior and the posterior mean shifts.
#'
#' @param x A `bexolt_fit`.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' fit <- bexolt(bexolt_curves, niter = 300, nburn = 150, seed = 1)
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
    plural(length(x$chains), "chain"), plural(ndraws(x), "stored draw"),
    format(s$niter), format(s$nburn), format(s$nsweep)
  ))
  if (ndraws(x) > 0L) {
    best <- best_draw(x)
    cat(sprintf(
      "best log posterior %s (chain %d, draw %d)\n",
      format(best$logpost, digits = 6), best$chain, best$row
    ))
    d <- do.call(rbind, fit_draws(x))
    shifts <- colMeans(d[, sprintf("shift[%d]", seq_len(m$N)), drop = FALSE])
    cat("posterior mean shifts:", format(signif(shifts, 3)), "\n")
  }
  for (ex in x$explore) {
    cat(sprintf(
      "K = %d: exploration chain %d of %d won; best log posteriors %s\n",
      ex$ncomp, ex$winner, length(ex$logpost),
      paste(format(sort(ex$logpost, decreasing = TRUE), digits = 4), collapse = " ")
    ))
  }
  cat("See summary() for estimates and diagnostics, plot() for pictures.\n")
  invisible(x)
}

#' Summarise the posterior of a fit
#'
#' Posterior means, standard deviations and central credible intervals of
#' every parameter, with split R-hat and bulk effective sample size over all
#' chains, and the share of stored iterations in which each sampled
#' parameter changed value (the library keeps no acceptance counts; with
#' `nsweep > 1` a parameter may move and come back within one iteration).
#'
#' R-hat is the split potential scale reduction factor and ESS the effective
#' sample size of the Stan reference manual (Geyer's initial monotone
#' sequence over split chains); they agree with [posterior::rhat_basic()] and
#' [posterior::ess_basic()].
#'
#' @param object A `bexolt_fit`.
#' @param level Probability of the central credible intervals.
#' @param pars Names of the parameters to summarise (see
#'   [as_draws.bexolt_fit()] for the names); all by default.
#' @param ... Not used.
#' @return A `summary.bexolt_fit`: a list with `table`, a data frame with one
#'   row per parameter and columns `mean`, `sd`, the interval bounds
#'   (`lower`, `upper`), `rhat`, `ess` and `changed` (NA for derived
#'   parameters and the log posterior), and the fit's sizes.
#' @examples
#' fit <- bexolt(bexolt_curves, niter = 300, nburn = 150, chains = 2,
#'   cores = 1, seed = 1)
#' s <- summary(fit)
#' s
#' s$table["sigma", ]
#' @export
summary.bexolt_fit <- function(object, level = 0.9, pars = NULL, ...) {
  check_level(level)
  require_draws(object, "object")
  arr <- draws_array(object)
  vars <- dimnames(arr)$variable
  if (!is.null(pars)) {
    check_pars(pars, vars)
    vars <- pars
  }
  derived <- derived_names(object$model$N, object$ncomp)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  rows <- lapply(vars, function(v) {
    x <- arr[, , v]
    dim(x) <- dim(arr)[1:2]
    q <- stats::quantile(x, probs, names = FALSE)
    changed <- if (v %in% derived || nrow(x) < 2L) NA_real_ else mean(diff(x) != 0)
    data.frame(
      mean = mean(x), sd = stats::sd(as.vector(x)), lower = q[1], upper = q[2],
      rhat = split_rhat(x), ess = split_ess(x), changed = changed
    )
  })
  table <- do.call(rbind, rows)
  rownames(table) <- vars
  structure(
    list(
      table = table, level = level, ncomp = object$ncomp, N = object$model$N,
      T = object$model$T, B = object$model$B, chains = length(object$chains),
      draws = ndraws(object), best = best_draw(object)$logpost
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
  pct <- function(p) paste0(format(100 * p), "%")
  names(tb)[3:4] <- c(pct((1 - x$level) / 2), pct((1 + x$level) / 2))
  tb$ess <- round(tb$ess)
  print(format(tb, digits = digits), quote = FALSE)
  cat(
    "rhat: split R-hat; ess: effective sample size;",
    "changed: share of stored iterations in which the value changed\n"
  )
  invisible(x)
}

require_draws <- function(fit, arg = "x") {
  check_fit(fit, arg)
  if (ndraws(fit) == 0L) {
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
