# Histogram priors for the older components of a run with K components.
#
# The rule. Every element of an older component (its centre, left end, right
# end and its N-1 stored amplitudes) gets a 14-bin histogram built from the
# draws of that element in the previous run, all chains pooled:
#
# * range: from the smallest to the largest draw, widened on each side by a
#   margin of `hist_margin` (10%) of that span, and at least by a floor of a
#   hundredth of the time range (times) or 0.01 (amplitudes), so that a chain
#   that hardly moved still gets a range of positive width; then clipped to
#   what the element may take: [tmin - 0.1 trange, tmax + 0.1 trange] for
#   times and [-1, 1] for amplitudes. The 15 edges are equally spaced over that
#   range, so every draw, and with it every chain's best row, lies inside.
# * heights: the share of draws in each bin divided by the bin width (a
#   density), mixed with a uniform density over the range, weight `hist_floor`
#   (5%). Each histogram integrates to 1 and no bin inside the range has zero
#   height, so a bin that the previous run never visited is unlikely but not a
#   hard wall. A draw on an interior edge counts in the lower bin, as the
#   library reads it.
#
# The newest component has no histogram prior; its columns are filled with a
# flat histogram over the allowed range and are not read by the library.
#
# With `older = "model"` the older components get the newest one's prior
# instead of one built from the previous run: their centres and ends a flat
# histogram over the whole allowed range, their amplitudes the truncated
# normal prior of the newest (sd priorsd on [-1, 1]) as a 14-bin histogram.
# The K-component model then has the same prior whatever order its
# components were added in, and an older component placed badly by an
# earlier run is free to leave that place.

hist_bins <- 14L
hist_margin <- 0.1
hist_floor <- 0.05

# One histogram from draws x, clipped to [lower, upper].
histogram_column <- function(x, lower, upper, minmargin) {
  lo <- min(x)
  hi <- max(x)
  margin <- max(hist_margin * (hi - lo), minmargin)
  a <- max(lo - margin, lower)
  b <- min(hi + margin, upper)
  edges <- seq(a, b, length.out = hist_bins + 1L)
  edges[c(1L, hist_bins + 1L)] <- c(a, b)
  bin <- findInterval(x, edges, left.open = TRUE, rightmost.closed = TRUE)
  counts <- tabulate(bin, hist_bins)
  dens <- counts / (length(x) * (b - a) / hist_bins)
  list(edges = edges, heights = (1 - hist_floor) * dens + hist_floor / (b - a))
}

flat_column <- function(lower, upper) {
  list(
    edges = seq(lower, upper, length.out = hist_bins + 1L),
    heights = rep(1 / (upper - lower), hist_bins)
  )
}

# The amplitude prior, a normal of sd `sd` truncated to [-1, 1], as a
# 14-bin histogram: each bin's probability over its width.
tnormal_column <- function(sd) {
  edges <- seq(-1, 1, length.out = hist_bins + 1L)
  p <- diff(stats::pnorm(edges / sd))
  list(edges = edges, heights = p / sum(p) / diff(edges))
}

# Prior tables for a run with K components. `draws` holds the pooled theta
# draws of the previous run (K-1 components, one row per draw); NULL when K = 1.
# Returns the edges (15 x ncol) and heights (14 x ncol) of the four tables.
build_priors <- function(draws, K, N, ranges, older = c("posterior", "model"),
                         priorsd = 0.5) {
  older <- match.arg(older)
  tlow <- ranges$tmin - 0.1 * ranges$trange
  thigh <- ranges$tmax + 0.1 * ranges$trange
  tmargin <- ranges$trange / 100
  K1 <- K - 1L
  A <- N - 1L
  make <- function(ncol, older, column) {
    cols <- lapply(seq_len(ncol), function(q) {
      if (q <= older) column(q) else column(NA)
    })
    list(
      edges = vapply(cols, `[[`, numeric(hist_bins + 1L), "edges"),
      heights = vapply(cols, `[[`, numeric(hist_bins), "heights")
    )
  }
  time_table <- function(offset) {
    make(K, K1, function(k) {
      if (is.na(k)) {
        return(flat_column(tlow, thigh))
      }
      if (older == "model") {
        return(flat_column(tlow, thigh))
      }
      histogram_column(draws[, offset * K1 + k], tlow, thigh, tmargin)
    })
  }
  list(
    centre = time_table(0L),
    left = time_table(1L),
    right = time_table(2L),
    amp = make(K * A, K1 * A, function(q) {
      if (is.na(q)) {
        return(flat_column(-1, 1))
      }
      if (older == "model") {
        return(tnormal_column(priorsd))
      }
      histogram_column(draws[, 3L * K1 + q], -1, 1, 0.01)
    })
  )
}

# The 29K(N+2) values of the library's prior tables: the four height tables,
# then the four edge tables, each row-major by bin.
priortab_vector <- function(priors) {
  parts <- c(
    lapply(priors, function(tb) t(tb$heights)),
    lapply(priors, function(tb) t(tb$edges))
  )
  unlist(lapply(parts, as.vector), use.names = FALSE)
}
