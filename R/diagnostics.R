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
#'   elements), `sigma`, `walk` (the multivariate random walk), `whole`
#'   (the moves of whole components: translations, widenings, scalings
#'   of their amplitudes, resizings of each side and relocations), `curve`
#'   (the joint steps on each curve's shift and amplitudes), `height` (the
#'   steps of each curve's offset and log scale under `amplitude =
#'   "scale"`), `joint` (the joint steps on each component's centre,
#'   ends and amplitude level), `screened` (the share of the walk's
#'   proposals that its screen passed to be evaluated, when the walk's
#'   proposals are screened) and `hop` (the hops of curves between two
#'   states of their own, when some curve has a second state; see
#'   [bexolt()], *Sampler moves*); one row
#'   per chain, `NA` where a block did not run; `NULL` for fits of the
#'   model as it stands, whose library entry reports none), `misfit` (the
#'   table of [curve_misfit()]) and `odd` (the names of the curves that fit
#'   far worse than the others, which the fits warn about; they do not
#'   enter `ok`, which judges the chains).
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
  cv$misfit <- curve_misfit(fit)
  cv$odd <- cv$misfit$curve[cv$misfit$odd]
  cv
}

# Acceptance rates of the stored iterations per block of updates and chain
# (NULL when the fit ran through interfaceRC, which reports none): the
# shifts (their mean, counted when their scales adapt), the newest
# component's centre and ends, its amplitudes (mean), the older components'
# moves, sigma, the random walk, the moves of whole components, the joint
# curve steps, the single-site steps of the offsets and log scales (mean,
# under "scale"), the joint steps of whole components and the share of the
# walk's proposals that its screen passed (`mvscreen`) and the hops of
# curves (`adapt$hop`). NA where a block
# did not run, and for blocks a fit made before they were reported did not
# report.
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
      whole = if (length(a) >= 2L * N + 5L) a[2L * N + 5L] else NA,
      curve = if (length(a) >= 2L * N + 8L) a[2L * N + 6L] else NA,
      height = if (length(a) >= 2L * N + 8L) a[2L * N + 7L] else NA,
      joint = if (length(a) >= 2L * N + 8L) a[2L * N + 8L] else NA,
      screened = if (length(a) >= 2L * N + 9L) a[2L * N + 9L] else NA,
      hop = if (length(a) >= 2L * N + 10L) a[2L * N + 10L] else NA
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
  if (!is.null(cv$misfit)) warn_misfit(fit, cv$misfit)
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

# ---- curves that fit far worse than the others -------------------------------

# A curve whose misfit is more than this many times the median curve's fits
# far worse than the others (see curve_misfit()). Measured with
# bench/quality/oddcurve.R: up to 4.3 on clean simulated and growth
# curves (the highest where one component registers curves of two), 19 to
# 46 for a step or a curve of a tenth of the height; 8 lies about twice
# away from both.
odd_limit <- 8

# Fewer curves than this leave no majority to judge a curve against.
odd_min_curves <- 4L

# The values curve_misfit() compares, in the user's units: with an offset
# and a log scale per curve, transformed by the best draw's or the posterior
# mean's (so that curves that differ only in height do not stand out); the
# values as given otherwise.
misfit_values <- function(fit, estimate) {
  m <- fit$model
  y <- curve_values(m)
  if (!has_heights(m)) {
    return(y)
  }
  if (estimate == "best") {
    b <- best_draw(fit)
    ch <- fit$chains[[b$chain]]
    off <- ch$offset[b$row, ] * value_scale_of(m)
    ls <- ch$logscale[b$row, ]
  } else {
    d <- as.matrix(fit)
    off <- colMeans(d[, sprintf("offset[%d]", seq_len(m$N)), drop = FALSE])
    ls <- colMeans(d[, sprintf("logscale[%d]", seq_len(m$N)), drop = FALSE])
  }
  compared_values(y, off, ls)
}
# A curve with missing points (`ob`, FALSE where missing) at warped times g
# with values y, read at the times x as the likelihood reads it: linearly
# between its points, flat beyond its first and last observed ones. `enters`
# says where the value rests on observed points only: beyond those ends or
# on a segment whose two ends were observed.
read_observed <- function(x, g, y, ob) {
  T <- length(g)
  lo <- min(which(ob))
  hi <- max(which(ob))
  value <- stats::approx(g, y, xout = x, rule = 2, ties = mean)$y
  s <- pmin(pmax(findInterval(x, g, left.open = TRUE), 1L), T - 1L)
  below <- x < g[lo]
  above <- x > g[hi]
  value[below] <- y[lo]
  value[above] <- y[hi]
  list(value = value, enters = below | above | (ob[s] & ob[s + 1L]))
}

# The misfit of every ordered pair of curves at warped times W (T x N):
# entry [j, k] is the mean squared difference between curve j's values and
# curve k read at curve j's warped times, by linear interpolation with each
# end's value beyond it, as the likelihood reads it. With offsets integrated
# out (`offset`) each pair's mean difference is taken off first. With
# missing points (`observed`, T x N, FALSE where missing) a pair's mean runs
# over the points the likelihood compares: curve j observed there, and
# curve k read beyond its first or last observed value (flat at it) or on a
# segment with two observed ends.
pair_misfit <- function(W, Y, offset = FALSE, observed = NULL) {
  N <- ncol(Y)
  T <- nrow(Y)
  M <- matrix(NA_real_, N, N)
  for (k in seq_len(N)) {
    x <- as.vector(W)
    f <- stats::approx(W[, k], Y[, k], xout = x, rule = 2, ties = mean)$y
    E <- Y - matrix(f, T, N)
    if (!is.null(observed)) {
      rd <- read_observed(x, W[, k], Y[, k], observed[, k])
      E <- Y - matrix(rd$value, T, N)
      E[!(rd$enters & as.vector(observed))] <- NA_real_
    }
    if (offset) E <- sweep(E, 2L, colMeans(E, na.rm = TRUE))
    M[, k] <- colMeans(E * E, na.rm = TRUE)
  }
  diag(M) <- NA_real_
  M
}

#' Curves that fit far worse than the others
#'
#' How well each curve fits the others once registered: for every pair of
#' curves, the mean squared difference between one curve's values and the
#' other curve read at its warped times (as the likelihood compares them),
#' averaged over the pair's two directions; a curve's misfit is the median
#' of its pairs' misfits. The median lets one odd curve stand out: it spoils
#' every pair it enters, but only one of each other curve's pairs. A curve
#' whose misfit is more than `limit` times the median curve's fits far worse
#' than the others: a curve of another shape or height, which the model
#' cannot register, and which pulls the warps of all the others towards it
#' while only `sigma` grows. [bexolt()], [add_component()] and
#' [extend_fit()] warn about such curves by name; refit without them to
#' register the others.
#'
#' The limit of 8 was chosen by measurement (`bench/quality/oddcurve.R` in
#' the package sources): clean simulated and growth curves stay below 4.3
#' (most below 2), a step or a curve of a tenth of the height lies at 19 or
#' more. With fewer than four curves there is no majority to judge against
#' and no curve is flagged.
#'
#' @param fit A `bexolt_fit`.
#' @param estimate `"best"` or `"mean"` warps, as in [warp_times()].
#' @param ndraws Number of draws for `estimate = "mean"`.
#' @return A data frame with one row per curve: `curve` (its name), `misfit`
#'   (in the units of the values, squared), `ratio` (to the median curve's
#'   misfit), `share` (of the sum of the curves' misfits) and `odd` (`ratio`
#'   above the limit, which is the attribute `limit`).
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' curve_misfit(fit)
#' @export
curve_misfit <- function(fit, estimate = c("best", "mean"), ndraws = 200) {
  require_draws(fit, "fit")
  estimate <- match_estimate(estimate)
  ndraws <- check_ndraws(ndraws)
  m <- fit$model
  W <- warp_times(fit, m$time, estimate = estimate, ndraws = ndraws)
  M <- pair_misfit(W, misfit_values(fit, estimate), amplitude_code(m) == 1L, m$observed)
  S <- (M + t(M)) / 2
  misfit <- apply(S, 1L, stats::median, na.rm = TRUE)
  ratio <- misfit / stats::median(misfit)
  ratio[!is.finite(ratio)] <- NA_real_
  out <- data.frame(
    curve = m$names, misfit = misfit, ratio = ratio, share = misfit / sum(misfit),
    odd = m$N >= odd_min_curves & !is.na(ratio) & ratio > odd_limit,
    stringsAsFactors = FALSE
  )
  attr(out, "limit") <- odd_limit
  out
}

# How the user gave the curves, for the call that leaves some out: a long
# data frame ("frame", with its curve column), a list with `y` and `time`
# ("list") or a matrix with a vector or matrix of times ("matrix").
input_form <- function(y, time, columns) {
  kind <- if (is.data.frame(y)) {
    "frame"
  } else if (is.list(y) && !is.null(y$y) && !is.null(y$time)) {
    "list"
  } else {
    "matrix"
  }
  list(kind = kind, time_matrix = is.matrix(time), column = columns[[1L]])
}

# The bexolt() call of `fit` without the curves `idx` (column numbers), as
# text: the user's own expressions for `y` and `time`, the other arguments
# as "...".
leave_out_call <- function(fit, idx) {
  form <- fit$model$input
  if (is.null(form)) form <- list(kind = "matrix", time_matrix = FALSE, column = "curve")
  call <- fit$call
  text <- function(name) {
    e <- if (is.call(call)) call[[name]]
    if (is.null(e)) {
      return(NULL)
    }
    s <- paste(deparse(e, width.cutoff = 500L), collapse = " ")
    if (is.call(e) && as.character(e[[1L]])[1L] %in% c("+", "-", "*", "/", "^")) s <- sprintf("(%s)", s)
    s
  }
  y <- text("y")
  if (is.null(y)) y <- "y"
  drop <- if (length(idx) == 1L) sprintf("-%d", idx) else sprintf("-c(%s)", paste(idx, collapse = ", "))
  switch(form$kind,
    frame = sprintf(
      "bexolt(%s[!%s$%s %%in%% c(%s), ], ...)", y, y, form$column,
      paste0("\"", fit$model$names[idx], "\"", collapse = ", ")
    ),
    list = sprintf("bexolt(%s$y[, %s], %s$time[, %s], ...)", y, drop, y, drop),
    {
      time <- text("time")
      tpart <- if (is.null(time)) "" else if (form$time_matrix) {
        sprintf(", %s[, %s]", time, drop)
      } else {
        paste0(", ", time)
      }
      sprintf("bexolt(%s[, %s]%s, ...)", y, drop, tpart)
    }
  )
}

# "curve 3" for a curve named by its column number, "curve 3 (\"girl03\")"
# otherwise.
curve_labels <- function(names, idx) {
  ifelse(names[idx] == as.character(idx), sprintf("%d", idx), sprintf("%d (\"%s\")", idx, names[idx]))
}

# The warning about the curves that fit far worse than the others, classed
# "bexolt_misfit_warning".
warn_misfit <- function(fit, mf) {
  idx <- which(mf$odd)
  if (length(idx) == 0L) {
    return(invisible(NULL))
  }
  one <- length(idx) == 1L
  bexolt_warn(
    sprintf(
      paste0(
        "%s %s %s far worse than the others: %s misfit %s %s times the median curve's ",
        "(%s %s of the misfit; above %s times is far worse). A curve of another shape or ",
        "height pulls the warps of all the others towards it, and only sigma shows it. ",
        "Check %s; to leave %s out: %s. See curve_misfit()."
      ),
      if (one) "Curve" else "Curves", paste(curve_labels(mf$curve, idx), collapse = ", "),
      if (one) "fits" else "fit", if (one) "its" else "their", if (one) "is" else "are",
      paste(format(mf$ratio[idx], digits = 2), collapse = ", "),
      if (one) "a share" else "shares", paste(format(mf$share[idx], digits = 2), collapse = ", "),
      format(attr(mf, "limit")), if (one) "it" else "them", if (one) "it" else "them",
      leave_out_call(fit, idx)
    ),
    class = "bexolt_misfit_warning"
  )
}
