# Convergence checks of a finished fit, from posterior's diagnostics: the
# rank-normalised split R-hat (posterior::rhat()) and the bulk and tail
# effective sample sizes (posterior::ess_bulk(), posterior::ess_tail()) of
# Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021), Rank-normalization,
# folding, and localization: an improved R-hat for assessing convergence of
# MCMC, Bayesian Analysis 16(2), with the thresholds recommended there.

# R-hat above this on any parameter makes a fit warn.
rhat_limit <- 1.01

# Bulk or tail ESS below this many draws per chain makes a fit warn.
ess_per_chain <- 100

# Two chains whose means of some parameter lie more than this many of their
# pooled within-chain sds apart sit in separate modes. Chains that mix, even
# slowly, stay far inside it: 0.2-0.5 in the Berkeley girls' fits with
# R-hat up to 1.04, against 67 in a fit whose chains put the one component
# over childhood in three chains and over puberty in the fourth.
apart_limit <- 3

# The fewest stored draws per chain that posterior's diagnostics can see
# through: the split R-hat halves each chain and needs two draws per half
# (with one, its split no longer keeps the chains apart), the effective
# sample sizes three per half. Fits with fewer are not judged, and not ok.
rhat_draws <- 4L
draws_min <- 6L

# Chains apart after fewer stored draws than this per chain have not yet
# had the time to travel between modes (and cannot pass the ESS check).
settle_draws <- ess_per_chain

# posterior's diagnostics of every variable of a fit with stored draws: a
# data frame with one row per variable and columns rhat, ess_bulk, ess_tail
# and mcse_mean (NA for a variable that never moved).
fit_diagnostics <- function(fit, vars = NULL) {
  d <- as_draws.bexolt_fit(fit)
  if (!is.null(vars)) d <- posterior::subset_draws(d, variable = vars)
  tb <- posterior::summarise_draws(
    d, "rhat", "ess_bulk", "ess_tail", "mcse_mean"
  )
  summary_frame(tb)
}

# A table of posterior::summarise_draws() as a plain data frame with one row
# per variable and plain numeric columns.
summary_frame <- function(tb) {
  cols <- lapply(tb[setdiff(names(tb), "variable")], function(x) {
    attributes(x) <- NULL
    x
  })
  out <- as.data.frame(cols, check.names = FALSE)
  rownames(out) <- tb$variable
  out
}

#' Convergence checks of a fit
#'
#' The checks that [bexolt()], [add_component()] and [extend_fit()] run on
#' the chains of every fit they return, and warn about:
#' * modes: the best log posterior of each chain, the mode it ended in. When
#'   the chains' bests differ by more than 15 units the chains sit in
#'   different modes (see `vignette("fitting", package = "bexolt")` for the
#'   choice of threshold), and the posterior summaries mix them.
#' * R-hat: posterior's rank-normalised split R-hat ([posterior::rhat()]) of
#'   every parameter and of the log posterior over all chains; above 1.01
#'   the chains have not mixed.
#' * separate modes: the distance between two chains' means of a
#'   parameter, in units of their pooled within-chain sd. Chains that mix,
#'   even slowly, stay within about half an sd of each other; chains more
#'   than 3 sds apart sit in separate modes, which a longer run is unlikely
#'   to join even when the modes' best log posteriors agree (for example one
#'   component placed over childhood in some chains and over puberty in
#'   the others).
#'   Chains apart after fewer than 100 stored draws per chain, or whose
#'   own draws still drift (the first and second halves of a chain's draws
#'   lie more than 3 sds apart in a parameter that keeps the chains apart),
#'   have not yet travelled: they are reported as such, with the advice to
#'   run longer, not as separate modes.
#' * effective sample size: posterior's bulk and tail ESS
#'   ([posterior::ess_bulk()], [posterior::ess_tail()]); below 100 per chain
#'   the means and interval ends are not estimated reliably.
#' * enough draws to judge: posterior's split R-hat halves each chain and
#'   needs at least 4 stored draws per chain, its ESS at least 6. A fit with
#'   fewer is not ok, and warns that there are too few draws to judge; so
#'   is a fit in which no parameter changed value.
#'
#' The thresholds 1.01 and 100 per chain are those of Vehtari et al. (2021),
#' which posterior implements and rstan warns with. R-hat and ESS are `NA`
#' for parameters that never moved, which the checks leave out, and for
#' every parameter of a fit with too few draws.
#'
#' @param fit A `bexolt_fit`.
#' @return A list with `chain_best` (the best log posterior of each chain),
#'   `mode_spread` (their range), `rhat`, `ess_bulk` and `ess_tail` (named
#'   vectors, one value per parameter), `ess_min` (the ESS threshold, 100
#'   times the number of chains), `chain_group` (a group number per chain:
#'   chains of one group sit together, chains of different groups in
#'   separate modes), `separation` (the largest distance between two
#'   chains' means, in within-chain sds, named by its parameter), `draws`
#'   (stored draws per chain), `draws_min` (the fewest the checks can judge,
#'   6), `drift` (the largest distance between the halves of a chain's
#'   draws, in the same units as `separation`, over the parameters that
#'   keep chains apart), `travelling` (`TRUE` when the chains are apart but
#'   have not yet travelled: too few draws or still drifting), `ok`,
#'   `TRUE` when every check passes, and
#'   `acceptance`: the acceptance rate of the stored iterations per block of
#'   updates (columns `shift`, `centre`, `left`, `right`, `amplitude` (the
#'   newest component's), `older` (the older components' moves: their
#'   joint moves, or, moving element by element, the mean over their
#'   elements), `sigma`, `walk` (the multivariate random walk) and `whole`
#'   (the moves of whole components: translations, widenings, scalings
#'   of their amplitudes, resizings of each side and relocations); one row
#'   per chain, `NA` where a block did not run; `NULL` for fits of the
#'   model as it stands, whose library entry reports none).
#'   With no stored draws, `chain_best` is empty and `ok` is `NA`.
#' @references Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and
#'   Buerkner, P.-C. (2021). Rank-normalization, folding, and localization:
#'   an improved R-hat for assessing convergence of MCMC. *Bayesian
#'   Analysis* 16(2), 667-718.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' cv <- convergence(fit)
#' cv$mode_spread
#' range(cv$rhat, na.rm = TRUE)
#' @export
convergence <- function(fit) {
  check_fit(fit)
  ess_min <- ess_per_chain * length(fit$chains)
  if (stored_draws(fit) == 0L) {
    return(list(
      chain_best = numeric(0), mode_spread = NA_real_, rhat = numeric(0),
      ess_bulk = numeric(0), ess_tail = numeric(0), ess_min = ess_min, ok = NA
    ))
  }
  draws <- stored_draws(fit)
  best <- vapply(fit$chains, function(ch) max(ch$logpost), numeric(1))
  dg <- fit_diagnostics(fit)
  named <- function(col) {
    x <- stats::setNames(dg[[col]], rownames(dg))
    if (draws < (if (col == "rhat") rhat_draws else draws_min)) x[] <- NA_real_
    x
  }
  sep <- chain_groups(fit)
  apart <- length(unique(sep$group)) > 1L
  cv <- list(
    chain_best = best, mode_spread = max(best) - min(best),
    rhat = named("rhat"), ess_bulk = named("ess_bulk"),
    ess_tail = named("ess_tail"), ess_min = ess_min,
    chain_group = sep$group, separation = sep$separation,
    draws = draws, draws_min = draws_min,
    travelling = apart && (draws < settle_draws || sep$drift > apart_limit),
    drift = sep$drift
  )
  cv$ok <- draws >= draws_min && any(is.finite(cv$rhat)) &&
    !(cv$mode_spread > mode_gap) && !apart &&
    length(high_rhat(cv)) == 0L &&
    length(low_ess(cv)) == 0L
  cv$acceptance <- acceptance_table(fit)
  cv
}

# Acceptance rates of the stored iterations per block of updates and chain
# (NULL when the fit ran through interfaceRC, which reports none): the
# shifts (their mean, counted when their scales adapt), the newest
# component's centre and ends, its amplitudes (mean), the older components'
# moves, sigma, the random walk and the moves of whole components. NA where
# a block did not run.
acceptance_table <- function(fit) {
  rates <- lapply(fit$chains, `[[`, "accrate")
  if (any(vapply(rates, is.null, logical(1)))) {
    return(NULL)
  }
  N <- fit$model$N
  one <- function(a) {
    a[is.nan(a)] <- NA
    c(
      shift = if (N > 1L) mean(a[N + 4L + seq_len(N - 1L)]) else NA,
      centre = a[1L], left = a[2L], right = a[3L],
      amplitude = if (N > 1L) mean(a[3L + seq_len(N - 1L)]) else NA,
      older = a[N + 4L], sigma = a[N + 3L], walk = a[2L * N + 4L],
      whole = if (length(a) >= 2L * N + 5L) a[2L * N + 5L] else NA
    )
  }
  out <- do.call(rbind, lapply(rates, one))
  rownames(out) <- sprintf("chain %d", seq_along(rates))
  out
}

# Which chains sit together. For every pair of chains, the distance between
# their means of each parameter in units of the pair's pooled within-chain
# sd; chains joined by a chain of pairs whose largest distance is at most
# `apart_limit` form one group. Returns `group` (one group number per chain,
# numbered in the order of their first chain) and `separation`, the largest
# distance of any pair, named by its parameter (0 with one chain).
chain_groups <- function(fit) {
  arr <- as.array(fit)
  arr <- arr[, , setdiff(dimnames(arr)[[3]], "logpost"), drop = FALSE]
  nc <- dim(arr)[2]
  means <- apply(arr, c(2, 3), mean)
  vars <- apply(arr, c(2, 3), stats::var)
  dim(means) <- dim(vars) <- c(nc, dim(arr)[3])
  group <- seq_len(nc)
  worst <- stats::setNames(0, if (dim(arr)[3] > 0L) dimnames(arr)[[3]][1] else "")
  separating <- logical(dim(arr)[3])
  for (i in seq_len(nc - 1L)) {
    for (j in (i + 1L):nc) {
      z <- apart_sds(means[i, ], means[j, ], vars[i, ], vars[j, ])
      if (length(z) == 0L) next
      separating <- separating | z > apart_limit
      k <- which.max(z)
      if (z[k] > worst) worst <- stats::setNames(z[k], dimnames(arr)[[3]][k])
      if (z[k] <= apart_limit) group[group == group[j]] <- group[i]
    }
  }
  list(
    group = match(group, unique(group)), separation = worst,
    drift = chain_drift(arr[, , separating, drop = FALSE])
  )
}

# The distance between two chains' means in their pooled within-chain sds
# (0 where it is not finite: parameters that never moved).
apart_sds <- function(m1, m2, v1, v2) {
  z <- abs(m1 - m2) / sqrt((v1 + v2) / 2)
  z[!is.finite(z)] <- 0
  z
}

# How far the chains still travel: the largest distance, over chains and
# the parameters of `arr` (iterations x chains x parameters), between the
# means of the first and the second half of a chain's draws, in the same
# units as the distance between chains. A chain that sits in its mode keeps
# its halves within apart_limit of each other, as it does another chain of
# its mode; a chain on its way from its start does not. NA below 4 draws.
chain_drift <- function(arr) {
  n <- dim(arr)[1]
  if (n < 4L || dim(arr)[3] == 0L) {
    return(if (dim(arr)[3] == 0L) 0 else NA_real_)
  }
  h <- n %/% 2L
  first <- arr[seq_len(h), , , drop = FALSE]
  second <- arr[n - h + seq_len(h), , , drop = FALSE]
  stat <- function(x, f) apply(x, c(2, 3), f)
  z <- apart_sds(stat(first, mean), stat(second, mean), stat(first, stats::var),
    stat(second, stats::var))
  max(z)
}

# Parameters failing the R-hat and the ESS check, worst first.
high_rhat <- function(cv) {
  high <- which(cv$rhat > rhat_limit)
  high[order(cv$rhat[high], decreasing = TRUE)]
}

low_ess <- function(cv) {
  ess <- pmin(cv$ess_bulk, cv$ess_tail)
  low <- which(ess < cv$ess_min)
  low[order(ess[low])]
}

# The warnings of convergence(), classed "bexolt_convergence_warning".
warn_convergence <- function(fit) {
  cv <- convergence(fit)
  if (isTRUE(cv$ok) || is.na(cv$ok)) {
    return(invisible(cv))
  }
  if (cv$draws < draws_min) {
    bexolt_warn(
      sprintf(
        paste0(
          "Too few draws to judge convergence: %d stored draw%s per chain; posterior's split ",
          "R-hat needs at least %d per chain and the effective sample sizes at least %d, and ",
          "the checks pass only with %d effective draws per chain. Run longer, e.g. with ",
          "extend_fit()."
        ),
        cv$draws, if (cv$draws == 1L) "" else "s", rhat_draws, draws_min, ess_per_chain
      ),
      class = "bexolt_convergence_warning"
    )
    return(invisible(cv))
  }
  if (!any(is.finite(cv$rhat))) {
    bexolt_warn(
      sprintf(
        paste0(
          "No parameter changed value in the %d stored draws of any chain, so the chains ",
          "cannot be judged: the sampler did not move. Check the data and the starting ",
          "state, or run longer."
        ),
        cv$draws
      ),
      class = "bexolt_convergence_warning"
    )
    return(invisible(cv))
  }
  if (isTRUE(cv$mode_spread > mode_gap)) {
    bexolt_warn(
      sprintf(
        paste0(
          "The chains ended in different modes: their best log posteriors (%s) differ by ",
          "%s, more than %s. Summaries mix the modes; run longer or with a larger ",
          "`explore`, or look at the chains one by one."
        ),
        paste(format(cv$chain_best, digits = 4), collapse = ", "),
        format(cv$mode_spread, digits = 3), format(mode_gap)
      ),
      class = "bexolt_convergence_warning"
    )
  }
  apart <- length(unique(cv$chain_group)) > 1L && !cv$travelling
  groups <- split(seq_along(cv$chain_group), cv$chain_group)
  if (cv$travelling && !isTRUE(cv$mode_spread > mode_gap)) {
    still <- if (is.finite(cv$drift) && cv$drift > apart_limit) {
      sprintf(", and they still drift (the two halves of a chain's draws lie up to %.0f sds apart)",
        cv$drift)
    } else {
      ""
    }
    bexolt_warn(
      sprintf(
        paste0(
          "The chains have not yet travelled far enough to judge: chains %s lie apart (their ",
          "means of %s %.0f posterior sds) after %d stored draws per chain%s. Run longer, e.g. ",
          "with extend_fit(), before judging whether they sit in separate modes: at least %d ",
          "stored draws per chain."
        ),
        paste(vapply(groups, paste, character(1), collapse = ", "), collapse = " | "),
        names(cv$separation), cv$separation, cv$draws, still, settle_draws
      ),
      class = "bexolt_convergence_warning"
    )
  }
  if (apart && !isTRUE(cv$mode_spread > mode_gap)) {
    bexolt_warn(
      sprintf(
        paste0(
          "The chains sit in separate modes of similar height: chains %s; their means of ",
          "%s lie %.0f posterior sds apart, while their best log posteriors (%s) differ ",
          "by %s. The chains do not cross between the modes, so a longer run is unlikely ",
          "to join them, and summaries mix them. Look at the chains one by one, or ",
          "compare with another number of components (add_component(), compare_fits())."
        ),
        paste(vapply(groups, paste, character(1), collapse = ", "), collapse = " | "),
        names(cv$separation), cv$separation,
        paste(format(cv$chain_best, digits = 4), collapse = ", "),
        format(cv$mode_spread, digits = 3)
      ),
      class = "bexolt_convergence_warning"
    )
  }
  nparam <- sum(!is.na(cv$rhat))
  high <- high_rhat(cv)
  if (length(high) > 0L) {
    shown <- utils::head(high, 3L)
    bexolt_warn(
      sprintf(
        paste0(
          "R-hat exceeds %s for %d of %d parameters (largest: %s); the chains have not ",
          if (apart) "mixed (they sit in separate modes, see above). " else
            "mixed. Run longer, e.g. with extend_fit(). ",
          "R-hat is posterior::rhat(), rank-normalised and split."
        ),
        format(rhat_limit), length(high), nparam,
        paste(sprintf("%s %.3f", names(cv$rhat)[shown], cv$rhat[shown]), collapse = ", ")
      ),
      class = "bexolt_convergence_warning"
    )
  }
  low <- low_ess(cv)
  if (length(low) > 0L) {
    shown <- utils::head(low, 3L)
    ess <- pmin(cv$ess_bulk, cv$ess_tail)
    bexolt_warn(
      sprintf(
        paste0(
          "Bulk or tail effective sample size is below %s (%s per chain) for %d of %d ",
          "parameters (smallest: %s); posterior means and intervals may be unreliable. ",
          if (apart) "The chains sit in separate modes (see above)." else
            "Run longer, e.g. with extend_fit()."
        ),
        format(cv$ess_min), format(ess_per_chain), length(low), nparam,
        paste(sprintf("%s %.0f", names(ess)[shown], ess[shown]), collapse = ", ")
      ),
      class = "bexolt_convergence_warning"
    )
  }
  invisible(cv)
}
