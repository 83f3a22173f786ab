# The hand-over between model sizes: starts of K components placed jointly
# by the pre-alignment, beside those that add one component to the best
# state of the K-1 fit.
#
# A fit of fewer components often places a component across several
# features of the curves (one wide bump that explains two peaks half well).
# Growing from it keeps that placement and adds the new component to what
# is left. The joint placement builds K components from the data alone
# instead. The exploration ranks these starts with the others by the
# posterior.

# The joint placement puts one component on each of the K most prominent
# features of the shift-aligned mean curve: the local extrema of the mean
# minus its median, largest first, at least a tenth of the time
# range apart and inside its middle 90%. The components tile the time range:
# each one's ends lie halfway to its neighbours' centres (the outer ends as
# far beyond the outer centres, inside the range). The pre-alignment then
# fits each in turn, its screening held to that placement and its pattern
# search free to refine it.
feature_centres <- function(model, K, y = model$y) {
  ctl <- prealign_settings(list())
  pa <- pa_setup(model$time, y, NULL, ctl)
  s <- align_shifts(pa, ctl)
  W <- pa$time + rep(s, each = pa$T)
  keep <- pa$grid >= pa$tmin + 0.05 * pa$trange & pa$grid <= pa$tmax - 0.05 * pa$trange
  g <- pa$grid[keep]
  m <- rowMeans(registered_grid(pa, W))[keep]
  d <- m - stats::median(m)
  n <- length(d)
  ext <- which(c(FALSE, (d[-c(1, n)] - d[-c(n - 1, n)]) * (d[-c(1, n)] - d[-c(1, 2)]) > 0, FALSE))
  ext <- ext[order(abs(d[ext]), decreasing = TRUE)]
  out <- numeric(0)
  for (e in ext) {
    if (all(abs(g[e] - out) >= 0.1 * pa$trange)) out <- c(out, g[e])
    if (length(out) == K) break
  }
  sort((out - pa$tmin) / pa$trange)
}

# Placements (fractions of the time range) tiling it around the centres.
tile_placements <- function(centres) {
  K <- length(centres)
  mids <- (centres[-1L] + centres[-K]) / 2
  left <- c(max(0, centres[1L] - if (K > 1L) mids[1L] - centres[1L] else 0.3), mids)
  right <- c(mids, min(1, centres[K] + if (K > 1L) centres[K] - mids[K - 1L] else 0.3))
  data.frame(centre = centres, left = left, right = right)
}

# Up to two starts of K components from the data alone, kind "joint": the
# components on the mean curve's K most prominent features, and the
# components tiling the time range evenly (centres at (2k - 1) / 2K of it),
# which holds where the features mislead (curves made with two components
# whose mean shows one merged peak); the even tiling is left out when it is
# within a twentieth of the range of the features' one. `y` holds the
# values the pre-alignment works on (see prealign_values()).
joint_starts <- function(model, K, y = model$y) {
  cen <- feature_centres(model, K, y)
  even <- (2 * seq_len(K) - 1) / (2 * K)
  placements <- list()
  if (length(cen) == K) placements <- list(tile_placements(cen))
  if (length(cen) < K || max(abs(cen - even)) > 0.05) {
    placements <- c(placements, list(tile_placements(even)))
  }
  lapply(placements, function(pl) joint_state(model, K, y, pl))
}

# The pre-alignment's fit of K components, each in turn, its screening held
# to the placement `pl` (see tile_placements()).
joint_state <- function(model, K, y, pl) {
  state <- NULL
  for (k in seq_len(K)) {
    p <- pl[k, ]
    hw <- unique(pmax(c(p$centre - p$left, p$right - p$centre), 0.05))
    ctl <- list(centres = p$centre, halfwidths = hw, min_sep = 0)
    cands <- if (k == 1L) {
      prealign_start(model$time, y, ncand = 1L, control = ctl)
    } else {
      prealign_grow(model$time, y, state, ncand = 1L, control = ctl)
    }
    comp <- Filter(function(st) identical(st$kind, "component"), cands)
    state <- if (length(comp)) comp[[1L]] else cands[[1L]]
  }
  state$kind <- "joint"
  state
}

# ---- curve jumps ---------------------------------------------------------------

# A chain of this sampler can leave a curve in a wrong mode of its own: its
# shift and amplitudes placed so that one feature meets another feature of
# the other curves, often with the signs of its amplitudes flipped. The sums
# to zero then pull every other curve a little off as well, so that no move
# of that curve alone is an improvement, and the chains agree, so the mode
# check does not see it. A jump moves such a curve to where it fits the mean
# of the others best, and every other curve by minus 1/(N-1) of that change
# (which keeps the sums at zero and undoes their pull); a short chain from
# the jumped state then lets the rest settle, and the exploration ranks it
# with the other chains.

# The template of a state: on a grid of `G` times over the data's range,
# the mean of the curves (all but `drop`) at their warped times.
state_curves <- function(model, K, state) {
  W <- warptimes_rc(model$time, K, state$theta, state$shift)
  r <- model$ranges
  grid <- seq(r$tmin - 0.1 * r$trange, r$tmax + 0.1 * r$trange, length.out = 4L * model$T)
  R <- vapply(seq_len(model$N), function(j) {
    stats::approx(W[, j], model$y[, j], xout = grid, rule = 2, ties = mean)$y
  }, numeric(length(grid)))
  list(W = W, grid = grid, R = R)
}

# Each curve's misfit against the mean of the others: the mean squared
# difference between its values and that template at its warped times.
curve_misfits <- function(model, sc) {
  N <- model$N
  vapply(seq_len(N), function(j) {
    L <- (rowSums(sc$R) - sc$R[, j]) / (N - 1L)
    mean((model$y[, j] - stats::approx(sc$grid, L, xout = sc$W[, j], rule = 2)$y)^2)
  }, numeric(1))
}

# Curve j's shift and amplitudes (all N of each, the derived ones included).
curve_params <- function(state, N, K) {
  parts <- split_theta(state$theta, N, K)
  amp <- cbind(parts$amp, -rowSums(parts$amp))
  rbind(shift = c(state$shift, -sum(state$shift)), amp)
}

# The best point of the grid whose axes are `axes` (a list of vectors) by
# `score` (which takes a matrix of points, one per row, and returns the
# best's `values` and `misfit`). A grid of more than `most` points (six or
# more axes of 7) is searched one axis at a time instead, from the middle
# of every axis, each axis in turn over its whole length with the others
# held, until a round over every axis changes nothing (at most `rounds`):
# the full grid grows as the power of its axes, a curve with many
# components would take hours and all the memory.
grid_best <- function(axes, score, most = 2e5, rounds = 4L) {
  if (prod(lengths(axes)) <= most) return(score(as.matrix(expand.grid(axes))))
  at <- vapply(axes, function(a) a[(length(a) + 1L) %/% 2L], numeric(1))
  best <- NULL
  for (round in seq_len(rounds)) {
    moved <- FALSE
    for (d in seq_along(axes)) {
      g <- matrix(at, length(axes[[d]]), length(at), byrow = TRUE)
      g[, d] <- axes[[d]]
      b <- score(g)
      if (is.null(best) || b$misfit < best$misfit) {
        moved <- moved || !identical(unname(b$values), unname(at))
        best <- b
        at <- b$values
      }
    }
    if (!moved) break
  }
  best
}

# The best shift and amplitudes of curve j against the template of the
# others: on a grid of shifts within a fifth of the time range and
# amplitudes within +-0.9, then on a finer grid around the best point.
best_curve_fit <- function(model, K, state, sc, j) {
  N <- model$N
  T <- model$T
  r <- model$ranges
  L <- (rowSums(sc$R) - sc$R[, j]) / (N - 1L)
  parts <- split_theta(state$theta, N, K)
  score <- function(g) {
    g <- g[apply(abs(g[, -1L, drop = FALSE]) < 1, 1L, all), , drop = FALSE]
    G <- nrow(g)
    parts$amp <- t(g[, -1L, drop = FALSE])
    W <- warptimes_rc(matrix(model$time[, j], T, G + 1L), K, join_theta(parts), g[, 1L])
    fit <- stats::approx(sc$grid, L, xout = as.vector(W[, seq_len(G)]), rule = 2)$y
    mis <- colMeans((model$y[, j] - matrix(fit, T, G))^2)
    b <- which.min(mis)
    list(values = g[b, ], misfit = mis[b])
  }
  ns <- if (K <= 2L) 41L else 21L
  na <- if (K == 1L) 37L else if (K == 2L) 13L else 7L
  ds <- 0.4 * r$trange / (ns - 1L)
  da <- 1.8 / (na - 1L)
  b <- grid_best(c(
    list(seq(-0.2, 0.2, length.out = ns) * r$trange),
    rep(list(seq(-0.9, 0.9, length.out = na)), K)
  ), score)
  grid_best(c(
    list(b$values[1L] + seq(-1, 1, by = 0.25) * ds),
    lapply(b$values[-1L], function(a) a + seq(-1, 1, by = 1 / 3) * da)
  ), score)
}

# The state with curve j moved to `values` (shift, then one amplitude per
# component) and every other curve by minus 1/(N-1) of the change; NULL
# when that leaves an amplitude outside (-1, 1) or a free shift beyond a
# quarter of the time range.
jump_curve <- function(model, K, state, j, values) {
  N <- model$N
  cur <- curve_params(state, N, K)
  delta <- values - cur[, j]
  new <- cur - delta / (N - 1L)
  new[, j] <- values
  if (any(abs(new[-1L, ]) >= 1) || any(abs(new[1L, -N]) > 0.25 * model$ranges$trange)) {
    return(NULL)
  }
  parts <- split_theta(state$theta, N, K)
  parts$amp <- new[-1L, -N, drop = FALSE]
  state$theta <- join_theta(parts)
  state$shift <- new[1L, -N]
  state
}

# The state with its misfitting curves jumped: those whose misfit exceeds
# `outlier` times the median, worst first, at most `most` of them, each
# jumped when its best fit lowers its misfit below `gain` times the current
# one (the template rebuilt after each jump). NULL when none jumps.
jump_state <- function(model, K, state, outlier = 2, gain = 0.7, most = 3L) {
  if (model$N < 3L) {
    return(NULL)
  }
  # Curves compared up to an offset are compared centred (prealign_values()).
  model$y <- prealign_values(model)
  sc <- state_curves(model, K, state)
  mis <- curve_misfits(model, sc)
  worst <- order(mis, decreasing = TRUE)
  worst <- worst[mis[worst] > outlier * stats::median(mis)]
  jumped <- FALSE
  for (j in utils::head(worst, most)) {
    b <- best_curve_fit(model, K, state, sc, j)
    if (b$misfit >= gain * mis[j]) next
    st <- jump_curve(model, K, state, j, b$values)
    if (is.null(st)) next
    state <- st
    jumped <- TRUE
    sc <- state_curves(model, K, state)
    mis <- curve_misfits(model, sc)
  }
  if (jumped) state else NULL
}

# Jump chains: from the best state of each of `chains` whose misfitting
# curves jump_state() moves, one more chain of the exploration's settings on
# the stream where that chain's ended, all run at once. Returns the jump
# chains (an empty list when no state has a curve to move).
jump_chains <- function(model, K, chains, run, priortab, cores, reporter) {
  jobs <- list()
  for (c in seq_along(chains)) {
    ch <- chains[[c]]
    st <- chain_state(ch, best_row(ch))
    jumped <- jump_state(model, K, st)
    if (is.null(jumped)) next
    jobs[[length(jobs) + 1L]] <- chain_job(model, K, run, priortab, ch$rng, "state",
      state = jumped[state_parts],
      scales = start_scales(st$scale, model, st$adapt),
      label = chain_label(K, "jump", length(jobs) + 1L, length(chains))
    )
  }
  if (!length(jobs)) {
    return(list())
  }
  say(reporter, "K = %d: %d jump chain%s from states with misfitting curves moved",
    K, length(jobs), if (length(jobs) > 1L) "s" else "")
  run_jobs(jobs, cores, reporter)
}

# ---- hops of curves ------------------------------------------------------------

# A curve can also hold a second state that its own steps reach only
# rarely: on the Berkeley boys one boy's amplitude sits near -0.05 in most
# chains and against its bound at 1, its shift moved by a sixtieth of the
# range, in others, 4.5 higher in log posterior. The production chains
# that start from the first state then stay there for thousands of
# iterations, and the chains disagree. So the production chains carry
# hops (sampler/curvehop.h): for each curve whose best fit against the
# mean of the others lies far from where a start has it and fits far
# better, the change to that fit. After each sweep the sampler proposes
# every such change once, forward or in reverse, its length spread over a
# quarter, with the other curves moved by minus 1/(N-1) of it; the
# posterior ratio decides. A hop that leads nowhere costs one evaluation a
# sweep and is turned down.

# A fit is far from the state when it moves the curve's shift by more than
# `far_shift` of the time range or an amplitude by more than `far_amp`,
# and it fits far better when its misfit is below `gain` times the
# current one. At most `most` curves hop, those whose fits gain most first:
# with two components 10 to 13 of the Berkeley boys qualify from one state,
# and with eight the boy who holds a second state was left out.
hop_settings <- list(far_shift = 0.05, far_amp = 0.25, gain = 0.8, most = 16L)

# The hops found from `state` for production chains of K components: a
# matrix of one row per curve whose best fit against the mean of the
# others lies far from where the state has it and fits far better (the
# curve, then the change of its shift and of each amplitude), with the
# ratio of the misfits in the attribute "gain"; NULL when there is none.
# Curves compared up to an offset are compared centred (prealign_values()).
curve_hops <- function(model, K, state, ctl = hop_settings) {
  N <- model$N
  if (N < 3L) {
    return(NULL)
  }
  model$y <- prealign_values(model)
  sc <- state_curves(model, K, state)
  mis <- curve_misfits(model, sc)
  cur <- curve_params(state, N, K)
  rows <- list()
  gains <- numeric(0)
  for (j in seq_len(N)) {
    b <- best_curve_fit(model, K, state, sc, j)
    delta <- unname(b$values - cur[, j])
    far <- abs(delta[1L]) > ctl$far_shift * model$ranges$trange ||
      max(abs(delta[-1L])) > ctl$far_amp
    if (isTRUE(far && b$misfit < ctl$gain * mis[j])) {
      rows[[length(rows) + 1L]] <- c(j, delta)
      gains <- c(gains, b$misfit / mis[j])
    }
  }
  if (!length(rows)) {
    return(NULL)
  }
  structure(do.call(rbind, rows), gain = gains)
}

# The hops of a production run, as the sampler takes them (rows of
# curve_hops() one after the other), from the hops `found` from each of
# its starts (a list of curve_hops() results): for each curve the change
# that gains most, for at most `most` curves, those that gain most first.
# A change found from one state serves chains in the other state too,
# proposed in reverse. NULL when no start has any.
merge_hops <- function(found, most = hop_settings$most) {
  found <- Filter(Negate(is.null), found)
  if (!length(found)) {
    return(NULL)
  }
  rows <- do.call(rbind, found)
  gain <- unlist(lapply(found, attr, "gain"))
  o <- order(gain)
  rows <- rows[o, , drop = FALSE]
  rows <- rows[!duplicated(rows[, 1L]), , drop = FALSE]
  as.vector(t(utils::head(rows, most)))
}

# Whether production chains hop: under a likelihood weight other than 1,
# unless options(bexolt.curvehop = FALSE) turns them off (to measure them,
# bench/curvehop.R).
hops_on <- function(run) {
  !identical(run$weight, 1) && !isFALSE(getOption("bexolt.curvehop", TRUE))
}
