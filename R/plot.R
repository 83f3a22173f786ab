#' Plot a fit: curves, registration, warps and chains
#'
#' Draws, with base graphics, one panel per requested view:
#' * `"curves"`: the raw curves over their observation times, then the
#'   registered curves, each value placed at its warped time;
#' * `"warps"`: each curve's warping function minus the identity,
#'   \eqn{w_j(t) - t}, at the posterior `estimate` with pointwise credible
#'   bands;
#' * `"trace"`: the draws of each parameter in `pars`, one line per chain;
#' * `"density"`: a kernel density of each parameter in `pars` per chain.
#'
#' The graphical parameters are restored on exit.
#'
#' @param x A `bexolt_fit`.
#' @param which Views to draw: any of `"curves"`, `"warps"`, `"trace"` and
#'   `"density"`.
#' @param pars Parameters for the trace and density views (see
#'   [as_draws.bexolt_fit()] for the names); by default the newest
#'   component's centre, the first shift and `sigma`.
#' @param estimate `"best"` or `"mean"` warps for the registered curves and
#'   the warp lines (see [warp_times()]).
#' @param level Probability of the pointwise bands.
#' @param ndraws Number of draws for the bands and the mean.
#' @param col Colours of the curves (recycled) or, for traces and densities,
#'   of the chains.
#' @param ... Further graphical parameters passed to the line drawing.
#' @return `x`, invisibly.
#' @examples
#' fit <- bexolt(bexolt_curves, niter = 300, nburn = 150, chains = 2,
#'   cores = 1, seed = 1)
#' plot(fit)
#' plot(fit, which = c("trace", "density"), pars = c("shift[1]", "sigma"))
#' @export
plot.bexolt_fit <- function(x, which = c("curves", "warps"), pars = NULL,
                            estimate = c("best", "mean"), level = 0.9,
                            ndraws = 200, col = NULL, ...) {
  require_draws(x, "x")
  check_choice(which, c("curves", "warps", "trace", "density"), "which")
  estimate <- match_estimate(estimate)
  check_level(level)
  ndraws <- check_ndraws(ndraws)
  m <- x$model
  if (is.null(pars)) pars <- c(sprintf("c[%d]", x$ncomp), "shift[1]", "sigma")
  arr <- NULL
  if (any(c("trace", "density") %in% which)) {
    arr <- draws_array(x)
    check_pars(pars, dimnames(arr)$variable)
  }
  npanel <- 2L * ("curves" %in% which) + ("warps" %in% which) +
    length(pars) * (("trace" %in% which) + ("density" %in% which))
  ncol <- min(3L, npanel)
  old <- graphics::par(
    mfrow = c(ceiling(npanel / ncol), ncol), mar = c(4, 4, 2.5, 1),
    mgp = c(2.4, 0.8, 0)
  )
  on.exit(graphics::par(old))
  curve_col <- rep_len(if (is.null(col)) curve_colours(m$N) else col, m$N)
  if ("curves" %in% which) {
    reg <- registered_curves(x, estimate = estimate, ndraws = ndraws)
    ylim <- range(m$y)
    graphics::matplot(m$time, m$y,
      type = "l", lty = 1, col = curve_col, ylim = ylim,
      xlab = "time", ylab = "value", main = "Raw curves", ...
    )
    if (m$N <= 12L) {
      graphics::legend("topright",
        legend = m$names, col = curve_col, lty = 1,
        bty = "n", cex = 0.8, ncol = if (m$N > 6L) 2L else 1L
      )
    }
    graphics::matplot(reg$warped, reg$y,
      type = "l", lty = 1, col = curve_col, ylim = ylim,
      xlim = range(m$time, reg$warped), xlab = "registered time",
      ylab = "value", main = sprintf("Registered (%s)", estimate), ...
    )
  }
  if ("warps" %in% which) {
    w <- warp_functions(x, level = level, ndraws = ndraws)
    line <- if (estimate == "best") w$best else w$mean
    ylim <- range(w$lower - w$grid, w$upper - w$grid, line - w$grid)
    graphics::plot(range(w$grid), ylim,
      type = "n", xlab = "time", ylab = "warped time - time",
      main = sprintf("Warps with %g%% bands", 100 * level)
    )
    graphics::abline(h = 0, col = "grey70", lty = 2)
    for (j in seq_len(m$N)) {
      graphics::polygon(c(w$grid, rev(w$grid)),
        c(w$lower[, j], rev(w$upper[, j])) - c(w$grid, rev(w$grid)),
        col = grDevices::adjustcolor(curve_col[j], alpha.f = 0.2), border = NA
      )
    }
    graphics::matlines(w$grid, line - w$grid, lty = 1, col = curve_col, ...)
  }
  nchain <- length(x$chains)
  chain_col <- rep_len(if (is.null(col)) curve_colours(nchain) else col, nchain)
  if ("trace" %in% which) {
    iter <- x$settings$nburn + seq_len(dim(arr)[1])
    for (p in pars) {
      graphics::matplot(iter, arr[, , p],
        type = "l", lty = 1, col = chain_col,
        xlab = "iteration", ylab = p, main = paste("Trace of", p), ...
      )
      if (p == pars[1] && nchain > 1L) {
        graphics::legend("topright",
          legend = paste("chain", seq_len(nchain)),
          col = chain_col, lty = 1, bty = "n", cex = 0.8
        )
      }
    }
  }
  if ("density" %in% which) {
    for (p in pars) {
      dens <- lapply(seq_len(dim(arr)[2]), function(ch) {
        v <- arr[, ch, p]
        if (length(unique(v)) < 2L) NULL else stats::density(v)
      })
      keep <- !vapply(dens, is.null, logical(1))
      if (!any(keep)) {
        graphics::plot.new()
        graphics::title(main = paste(p, "did not move"))
        next
      }
      xr <- range(unlist(lapply(dens[keep], `[[`, "x")))
      yr <- c(0, max(unlist(lapply(dens[keep], `[[`, "y"))))
      graphics::plot(xr, yr,
        type = "n", xlab = p, ylab = "density",
        main = paste("Density of", p)
      )
      for (ch in which(keep)) {
        graphics::lines(dens[[ch]], col = chain_col[ch], ...)
      }
    }
  }
  invisible(x)
}

curve_colours <- function(n) {
  if (n <= 1L) {
    return("#1B6CA8")
  }
  grDevices::hcl.colors(n, "Dark 3")
}
