# Comparing fits with different numbers of components.

#' Compare fits with different numbers of warp components
#'
#' Says whether a further warp component pays, from the fits of the same
#' curves with 1, 2, ... components (as [bexolt()] and [add_component()]
#' make them). Two criteria are computed from the stored draws, both on the
#' model's log-likelihood as the fit weighs it (the priors are left out: the
#' histogram priors of grown fits make their log posteriors incomparable):
#'
#' * `waic`: a WAIC over the curves. Each draw's log-likelihood is split
#'   into one term per curve, every ordered pair's score shared half and half
#'   by its two curves; the expected log predictive density is
#'   \eqn{\sum_j [\log \bar{p}_j - \mathrm{var}(\ell_j)]} over the draws
#'   (the log of the mean likelihood of curve j's terms, less their
#'   posterior variance, the effective number of parameters). A component
#'   pays when it raises that by more than twice the standard error of the
#'   gain, taken from its spread over the curves.
#' * `bic`: twice the gain in the best log-likelihood found among the draws,
#'   against the BIC price of the component's N + 2 parameters (its centre,
#'   ends and N - 1 free amplitudes): \eqn{(N + 2) \log(NT)}.
#'
#' Neither looks at how well the chains mixed: a fit whose chains sit in
#' different modes shows a large posterior variance and a low `waic`. Check
#' [convergence()] first.
#'
#' On simulated curves with known K (`bench/quality/ncomp-heights.md` and
#' `bench/quality/ncomp-equal-offset.md`: 10 data sets per K, each of 10
#' curves of 50 points, bexolt()'s default amplitude `"offset"`, every fit of
#' 2000 iterations) `bic` picked the true K on 10 of 10 sets for K = 3 when
#' the curves' heights were equal, and on 10, 10 and 6 of 10 sets for K = 1,
#' 2 and 3 when every curve had a random scale and offset (with
#' `amplitude = "scale"`: 10, 10 and 9). A component too many there follows
#' the curves' heights, not their timing, and gains 0.3-22 in
#' log-likelihood, below its price (37); the third component's misses are
#' fits that did not find it, or whose gain the height differences halved.
#' `waic` pays for such components: the posterior variance of the per-curve
#' terms, its price for the parameters, is far below the parameters a
#' component adds.
#' So `bic` is the criterion of `ncomp = "auto"`.
#'
#' @param ... Fits of the same curves (`bexolt_fit` objects with stored
#'   draws), or one list of them, in any order; each number of components at
#'   most once.
#' @param ndraws Draws per fit, spread evenly over its chains, for the
#'   criteria (each chain's best draw is added).
#' @return A data frame with one row per fit, in order of `ncomp`: `ncomp`,
#'   `loglik` (the best log-likelihood among the draws), `elpd` and `p_waic`
#'   (the WAIC terms) and, from the second row on, the gains against the row
#'   before (`gain_loglik`, `bic_price`, `gain_elpd`, `se_gain_elpd`) and
#'   whether the component pays by each criterion (`pays_bic`, `pays_waic`).
#' @seealso [bexolt()] with `ncomp = "auto"`, which grows a fit while the
#'   criterion says the next component pays.
#' @examples
#' fit1 <- bexolt_fit   # an example fit with one component; see ?bexolt_fit
#' \donttest{
#' fit2 <- suppressWarnings(add_component(fit1, niter = 400, nburn = 200, cores = 2))
#' compare_fits(fit1, fit2)
#' }
#' @export
compare_fits <- function(..., ndraws = 100) {
  fits <- list(...)
  if (length(fits) == 1L && is.list(fits[[1L]]) && !inherits(fits[[1L]], "bexolt_fit")) {
    fits <- fits[[1L]]
  }
  ndraws <- check_count(ndraws, "ndraws", min = 2)
  if (length(fits) == 0L) bexolt_abort("`...` must hold at least one fit.", "...")
  for (f in fits) require_draws(f, "...")
  K <- vapply(fits, function(f) as.integer(f$ncomp), integer(1))
  if (anyDuplicated(K)) {
    bexolt_abort("`...` must hold each number of components at most once.", "...")
  }
  ref <- fits[[1L]]$model
  same <- vapply(fits, function(f) {
    identical(f$model$y, ref$y) && identical(f$model$time, ref$time)
  }, logical(1))
  if (!all(same)) bexolt_abort("`...` must hold fits of the same curves.", "...")
  fits <- fits[order(K)]
  rows <- lapply(fits, function(f) fit_criteria(f, ndraws))
  compare_rows(rows, ref)
}

# The table of compare_fits() from the per-fit criteria.
compare_rows <- function(rows, model) {
  N <- model$N
  out <- data.frame(
    ncomp = vapply(rows, `[[`, 0L, "ncomp"),
    loglik = vapply(rows, `[[`, 0, "loglik"),
    elpd = vapply(rows, function(r) sum(r$elpd), 0),
    p_waic = vapply(rows, `[[`, 0, "p_waic"),
    gain_loglik = NA_real_, bic_price = NA_real_, gain_elpd = NA_real_,
    se_gain_elpd = NA_real_, pays_bic = NA, pays_waic = NA
  )
  for (i in seq_along(rows)[-1L]) {
    d <- rows[[i]]$elpd - rows[[i - 1L]]$elpd
    added <- out$ncomp[i] - out$ncomp[i - 1L]
    out$gain_loglik[i] <- out$loglik[i] - out$loglik[i - 1L]
    out$bic_price[i] <- added * (N + 2) * log(N * model$T)
    out$gain_elpd[i] <- sum(d)
    out$se_gain_elpd[i] <- sqrt(N * stats::var(d))
    out$pays_bic[i] <- 2 * out$gain_loglik[i] > out$bic_price[i]
    out$pays_waic[i] <- out$gain_elpd[i] > 2 * out$se_gain_elpd[i]
  }
  out
}

# The criteria of one fit: the per-curve terms of the log-likelihood at up to
# `ndraws` draws and at each chain's best draw.
fit_criteria <- function(fit, ndraws) {
  m <- fit$model
  K <- fit$ncomp
  w <- fit$settings$weight
  if (is.null(w)) w <- 1
  offset <- amplitude_code(m) == 1L
  sel <- draw_rows(fit, ndraws)
  terms <- list()
  for (s in sel) {
    ch <- fit$chains[[s$chain]]
    rows <- unique(c(s$rows, best_row(ch)))
    for (r in rows) {
      # With an offset and a log scale per curve, the values as the draw
      # compares them.
      y <- compared_values(m$y, ch$offset[r, ], ch$logscale[r, ])
      terms[[length(terms) + 1L]] <- curve_terms(
        m, K, ch$theta[r, ], ch$shift[r, ], ch$vweight[r, ], ch$vbump[r, ], w, offset, y
      )
    }
  }
  L <- do.call(rbind, terms)
  lppd <- apply(L, 2L, log_mean_exp)
  pw <- apply(L, 2L, stats::var)
  list(
    ncomp = as.integer(K), loglik = max(rowSums(L)), elpd = lppd - pw, p_waic = sum(pw)
  )
}

log_mean_exp <- function(x) {
  top <- max(x)
  top + log(mean(exp(x - top)))
}

# One draw's weighted log-likelihood split over the curves: every ordered
# pair's score (curve r's values against curve m's read at r's warped times,
# with the offsets integrated out when `offset`) shared half and half by r
# and m. The terms add up to the weighted log-likelihood of the fit. `y` the
# values compared (amplitude "scale": as the draw transforms them).
curve_terms <- function(model, K, theta, shift, vweight, vbump, weight, offset, y = model$y) {
  N <- model$N
  warped <- warptimes_rc(model$time, K, theta, shift)
  sigma <- theta[length(theta)]
  L <- numeric(N)
  ob <- model$observed
  for (r in seq_len(N)) {
    x <- warped[, r]
    v0 <- sigma^2 + 2 * bump_sum(vbump, x)^2 * sum(vweight^2)
    for (m in seq_len(N)[-r]) {
      v <- v0
      if (is.null(ob)) {
        im <- stats::approx(warped[, m], y[, m], xout = x, rule = 2, ties = "ordered")$y
        d <- y[, r] - im
      } else {
        # Only the points the likelihood compares (see read_observed()).
        rd <- read_observed(x, warped[, m], y[, m], ob[, m])
        keep <- rd$enters & ob[, r]
        d <- (y[, r] - rd$value)[keep]
        v <- v0[keep]
        if (length(d) == 0L) next
      }
      p <- 1 / v
      logs <- sum(log(sqrt(2 * pi * v)))
      s <- if (offset) {
        dbar <- sum(p * d) / sum(p)
        -(sum(p * (d - dbar)^2) / 2 + logs) + 0.5 * log(2 * pi / sum(p))
      } else {
        -(sum(p * d^2) / 2 + logs)
      }
      L[r] <- L[r] + s / 2
      L[m] <- L[m] + s / 2
    }
  }
  L * (weight / (N * (N - 1)))
}

# The sum of the variance bumps (triples left end, centre, right end) at
# the times x: each rises from 0 at its left end to 1 at its centre and
# falls back to 0 at its right end with a biweight shape.
bump_sum <- function(vbump, x) {
  out <- numeric(length(x))
  B <- length(vbump) %/% 3L
  for (b in seq_len(B)) {
    l <- vbump[3L * b - 2L]
    c <- vbump[3L * b - 1L]
    r <- vbump[3L * b]
    right <- c < x & x < r
    left <- l < x & x <= c
    u <- ifelse(right, (x - c) / (r - c), ifelse(left, (x - c) / (c - l), 0))
    out <- out + ifelse(right | left, (1 - u^2)^2, 0)
  }
  out
}

# ---- ncomp = "auto" -----------------------------------------------------------

# The largest number of components bexolt(ncomp = "auto") tries.
auto_ncomp_max <- 4L

auto_criterion <- function() {
  crit <- getOption("bexolt.ncomp_criterion", "bic")
  if (!identical(crit, "waic") && !identical(crit, "bic")) {
    bexolt_abort(
      sprintf(
        "option `bexolt.ncomp_criterion` must be \"waic\" or \"bic\", not %s.",
        describe(crit)
      ),
      "ncomp"
    )
  }
  crit
}

# The state of a search over the number of components.
ncomp_search <- function(model) {
  list(
    criterion = auto_criterion(), model = model, rows = list(), table = NULL,
    grow = TRUE, stopped = ""
  )
}

# Adds the fit of the next size to the search: whether its component paid
# (so the search grows on) and what the search says of it.
ncomp_step <- function(search, fit, ndraws = 100L) {
  search$rows[[length(search$rows) + 1L]] <- fit_criteria(fit, ndraws)
  search$table <- compare_rows(search$rows, search$model)
  K <- fit$ncomp
  if (K == 1L) {
    search$stopped <- "one component fitted; trying a second"
    return(search)
  }
  last <- search$table[nrow(search$table), ]
  pays <- if (search$criterion == "waic") last$pays_waic else last$pays_bic
  detail <- if (search$criterion == "waic") {
    sprintf("elpd gain %.1f, twice its se %.1f", last$gain_elpd, 2 * last$se_gain_elpd)
  } else {
    sprintf("twice the log-likelihood gain %.1f, BIC price %.1f", 2 * last$gain_loglik,
      last$bic_price)
  }
  if (!isTRUE(pays)) {
    search$grow <- FALSE
    search$stopped <- sprintf(
      "component %d does not pay by %s (%s): keeping %d component%s", K, search$criterion,
      detail, K - 1L, if (K - 1L > 1L) "s" else ""
    )
  } else if (K >= auto_ncomp_max) {
    search$stopped <- sprintf(
      "component %d pays by %s (%s); stopping at the most tried, %d", K, search$criterion,
      detail, K
    )
  } else {
    search$stopped <- sprintf("component %d pays by %s (%s)", K, search$criterion, detail)
  }
  search
}
