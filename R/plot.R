#' Plot a fit: curves, registration, warps and chains
#'
#' Draws one or more views of a fit:
#' * `"curves"`: the raw curves over their observation times, then the
#'   registered curves, each value placed at its warped time;
#' * `"warps"`: each curve's warping function minus the identity,
#'   \eqn{w_j(t) - t}, at the posterior `estimate` with pointwise credible
#'   bands;
#' * `"trace"`: the draws of each parameter in `pars`, one line per chain
#'   ([bayesplot::mcmc_trace()]);
#' * `"density"`: a kernel density of each parameter in `pars` per chain
#'   ([bayesplot::mcmc_dens_overlay()]).
#'
#' The curve and warp views are drawn with base graphics, side by side, and
#' the graphical parameters are restored on exit. The chain views are drawn
#' by bayesplot on a page of their own (traces and densities side by side
#' when both are asked for); any other `mcmc_*()` plot of bayesplot takes the
#' fit directly too.
#'
#' An argument that none of the requested views uses is an error: `pars` is
#' used by the chain views, `estimate` by the curve and warp views, `level`
#' by the warp view and `ndraws` by the warp view and by the curve view with
#' `estimate = "mean"`. When `which` is not given and `pars` is, the chain
#' views are drawn.
#'
#' @param x A `bexolt_fit`.
#' @param which Views to draw: any of `"curves"`, `"warps"`, `"trace"` and
#'   `"density"`.
#' @param pars Parameters for the trace and density views (see
#'   [bexolt-draws] for the names); by default the newest component's centre,
#'   the first shift and `sigma`.
#' @param estimate `"best"` or `"mean"` warps for the registered curves and
#'   the warp lines (see [warp_times()]).
#' @param level Probability of the pointwise bands.
#' @param ndraws Number of draws for the bands and the mean.
#' @param col Colours of the curves (recycled) or, for traces and densities,
#'   of the chains.
#' @param labels Axis labels of the curve and warp views: a character vector
#'   with elements `time` and `value`. By default the names of the time and
#'   value columns of a long data frame, otherwise "time" and "value".
#' @param ... Further graphical parameters passed to the line drawing of the
#'   curve and warp views.
#' @return `x`, invisibly.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' plot(fit)
#' plot(fit, labels = c(time = "age", value = "height"))
#' if (requireNamespace("bayesplot", quietly = TRUE)) {
#'   plot(fit, pars = c("shift[1]", "sigma"))
#' }
#' @export
plot.bexolt_fit <- function(x, which = c("curves", "warps"), pars = NULL,
                            estimate = c("best", "mean"), level = 0.9,
                            ndraws = 200, col = NULL, labels = NULL, ...) {
  given <- c(
    pars = !is.null(pars), estimate = !missing(estimate),
    level = !missing(level), ndraws = !missing(ndraws), labels = !is.null(labels)
  )
  require_draws(x, "x")
  if (missing(which) && !is.null(pars)) which <- c("trace", "density")
  check_choice(which, c("curves", "warps", "trace", "density"), "which")
  estimate <- match_estimate(estimate)
  check_views_use(which, given, estimate)
  check_level(level)
  ndraws <- check_ndraws(ndraws)
  labels <- plot_labels(x, labels)
  if (is.null(pars)) pars <- c(sprintf("c[%d]", x$ncomp), "shift[1]", "sigma")
  chain_views <- intersect(c("trace", "density"), which)
  if (length(chain_views)) {
    check_pars(pars, variables.bexolt_fit(x))
    if (!requireNamespace("bayesplot", quietly = TRUE)) {
      bexolt_abort(
        "The \"trace\" and \"density\" views need the bayesplot package; install it first.",
        "which"
      )
    }
  }
  curve_col <- rep_len(if (is.null(col)) curve_colours(x$model$N) else col, x$model$N)
  npanel <- 2L * ("curves" %in% which) + ("warps" %in% which)
  if (npanel > 0L) {
    old <- graphics::par(mfrow = c(1L, npanel), mar = c(4, 4, 2.5, 1), mgp = c(2.4, 0.8, 0))
    on.exit(graphics::par(old))
    if ("curves" %in% which) plot_curves_view(x, estimate, ndraws, curve_col, labels, ...)
    if ("warps" %in% which) plot_warps_view(x, estimate, level, ndraws, curve_col, labels, ...)
  }
  if (length(chain_views)) print(chain_plot(x, chain_views, pars, col))
  invisible(x)
}

# Which arguments each view reads; one given explicitly that no requested
# view reads is refused.
check_views_use <- function(which, given, estimate) {
  users <- list(
    pars = c("trace", "density"), estimate = c("curves", "warps"),
    level = "warps", ndraws = c("warps", if (estimate == "mean") "curves"),
    labels = c("curves", "warps")
  )
  for (arg in names(given)[given]) {
    if (!any(users[[arg]] %in% which)) {
      bexolt_abort(
        sprintf(
          "`%s` is used only by the %s view%s, and `which` is %s; add one to `which`.",
          arg, paste0("\"", users[[arg]], "\"", collapse = " and "),
          if (length(users[[arg]]) > 1L) "s" else "", describe(which)
        ),
        arg
      )
    }
  }
  invisible(TRUE)
}

plot_labels <- function(x, labels) {
  default <- x$model$labels
  if (is.null(default)) default <- c(time = "time", value = "value")
  if (is.null(labels)) {
    return(default)
  }
  if (!is.character(labels) || is.null(names(labels)) || anyNA(labels) ||
    !all(names(labels) %in% c("time", "value"))) {
    bexolt_abort(
      sprintf(
        "`labels` must be a character vector with elements `time` and/or `value`, not %s.",
        describe(labels)
      ),
      "labels"
    )
  }
  default[names(labels)] <- labels
  default
}

# Raw curves, then the curves at their warped times.
plot_curves_view <- function(x, estimate, ndraws, col, labels, ...) {
  m <- x$model
  reg <- registered_curves(x, estimate = estimate, ndraws = ndraws)
  ylim <- range(reg$y)
  graphics::matplot(m$time, reg$y,
    type = "l", lty = 1, col = col, ylim = ylim,
    xlab = labels[["time"]], ylab = labels[["value"]], main = "Raw curves", ...
  )
  if (m$N <= 12L) {
    graphics::legend("topright",
      legend = m$names, col = col, lty = 1,
      bty = "n", cex = 0.8, ncol = if (m$N > 6L) 2L else 1L
    )
  }
  graphics::matplot(reg$warped, reg$y,
    type = "l", lty = 1, col = col, ylim = ylim,
    xlim = range(m$time, reg$warped), xlab = paste("registered", labels[["time"]]),
    ylab = labels[["value"]], main = sprintf("Registered (%s)", estimate), ...
  )
}

# Each curve's warp minus the identity, with pointwise bands; with more
# than `many` curves, a spaghetti plot instead (see plot_warps_many()).
plot_warps_view <- function(x, estimate, level, ndraws, col, labels, ..., many = 12L) {
  w <- warp_functions(x, level = level, ndraws = ndraws)
  line <- if (estimate == "best") w$best else w$mean
  if (x$model$N > many) {
    return(plot_warps_many(w, line, estimate, level, labels, ...))
  }
  ylim <- range(w$lower - w$grid, w$upper - w$grid, line - w$grid)
  time <- labels[["time"]]
  graphics::plot(range(w$grid), ylim,
    type = "n", xlab = time, ylab = sprintf("warped %s - %s", time, time),
    main = sprintf("Warps with %g%% bands", 100 * level)
  )
  graphics::abline(h = 0, col = "grey70", lty = 2)
  for (j in seq_len(x$model$N)) {
    graphics::polygon(c(w$grid, rev(w$grid)),
      c(w$lower[, j], rev(w$upper[, j])) - c(w$grid, rev(w$grid)),
      col = grDevices::adjustcolor(col[j], alpha.f = 0.2), border = NA
    )
  }
  graphics::matlines(w$grid, line - w$grid, lty = 1, col = col, ...)
}

# Many curves' warps minus the identity: every curve's line thin and grey,
# the pointwise median over the curves in bold and, shaded, the central
# `level` range of the curves' warps at each time, so that the panel stays
# readable however many curves there are. The credible bands of single
# curves are left to warp_functions().
plot_warps_many <- function(w, line, estimate, level, labels, ...) {
  d <- line - w$grid
  probs <- c((1 - level) / 2, 0.5, (1 + level) / 2)
  q <- apply(d, 1L, stats::quantile, probs = probs, names = FALSE)
  time <- labels[["time"]]
  graphics::plot(range(w$grid), range(d),
    type = "n", xlab = time, ylab = sprintf("warped %s - %s", time, time),
    main = sprintf("Warps of %d curves (%s)", ncol(d), estimate)
  )
  graphics::polygon(c(w$grid, rev(w$grid)), c(q[1L, ], rev(q[3L, ])),
    col = grDevices::adjustcolor("#0072B2", alpha.f = 0.25), border = NA
  )
  graphics::abline(h = 0, col = "grey70", lty = 2)
  graphics::matlines(w$grid, d, lty = 1, col = grDevices::adjustcolor("grey40", alpha.f = 0.35), ...)
  graphics::lines(w$grid, q[2L, ], lwd = 3, col = "#D55E00")
  graphics::legend("topright",
    legend = c("curves", "median", sprintf("%g%% of curves", 100 * level)),
    col = c("grey40", "#D55E00", grDevices::adjustcolor("#0072B2", alpha.f = 0.4)),
    lty = 1, lwd = c(1, 3, 8), bty = "n", cex = 0.8
  )
}

# Chain colours for bayesplot's six-colour schemes, from the Okabe-Ito
# palette, which stays distinguishable under the common colour-vision
# deficiencies. bayesplot takes 1 to 6 chains' colours from fixed places of
# the scheme (4 chains: the 6th, 5th, 3rd and 1st), so the strongest colours
# sit where the usual chain counts take them.
chain_scheme <- c("#CC79A7", "#E69F00", "#009E73", "#56B4E9", "#D55E00", "#0072B2")

# Traces and densities per chain, by bayesplot, as one ggplot or a grid.
# The chains are coloured by `col` or by chain_scheme; the user's bayesplot
# scheme is restored afterwards.
chain_plot <- function(x, views, pars, col) {
  old <- bayesplot::color_scheme_get()
  on.exit(restore_scheme(old))
  bayesplot::color_scheme_set(if (is.null(col)) chain_scheme else rep_len(col, 6L))
  if (length(views) == 2L) {
    return(bayesplot::mcmc_combo(x, combo = c("trace", "dens_overlay"), pars = pars))
  }
  if (views == "trace") {
    bayesplot::mcmc_trace(x, pars = pars)
  } else {
    bayesplot::mcmc_dens_overlay(x, pars = pars)
  }
}

curve_colours <- function(n) {
  if (n <= 1L) {
    return("#1B6CA8")
  }
  grDevices::hcl.colors(n, "Dark 3")
}

# Sets bayesplot's colour scheme back to `old` (what color_scheme_get()
# returned): by name for bayesplot's own schemes, by its six colours for a
# custom one.
restore_scheme <- function(old) {
  name <- attr(old, "scheme_name")
  if (is.character(name) && length(name) == 1L && name != "custom") {
    ok <- tryCatch({
      bayesplot::color_scheme_set(name)
      TRUE
    }, error = function(e) FALSE)
    if (ok) {
      return(invisible())
    }
  }
  bayesplot::color_scheme_set(unlist(old, use.names = FALSE))
  invisible()
}
