# Data-driven starting states: a deterministic pre-alignment of the curves.
#
# Internal API (none of it is exported):
#
#   prealign_start(time, y, ncand = 3, control = list())
#     K = 1 from the data alone. `time`, `y`: T x N matrices (points x
#     curves), as bexolt() holds them in `model$time` and `model$y`.
#   prealign_grow(time, y, state, ncand = 3, control = list())
#     K >= 2: `state` holds `theta` (P values for K-1 components) and
#     `shift` (N-1); the older components stay fixed, the newest one is
#     placed where the aligned curves still disagree most and its
#     amplitudes are fitted jointly with the shifts.
#   rank_starts(model, starts, priortab)
#     Orders candidate starts by the library's log posterior (its prior a
#     sum of log densities when `model$logprior`); `model` as bexolt()
#     builds it, `priortab` the prior tables of the run.
#
# Both prealign functions return a list of candidate starts, each a full
# state of K components that a run from a full state accepts (state_start()):
#   theta    (N + 2) K + 1 values, amplitudes inside +-control$amax, ends
#            of the newest component inside the data's time range;
#   shift    N - 1 free shifts, inside +-control$smax of the time range;
#   vweight, vbump  numeric(0) (fill in for runs with variance bumps);
#   scale    the library's starting proposal scales for theta;
#   misfit   mean over curves of the mean squared difference between a
#            curve and the template of the other curves at its warped times;
#   kind     "shifts" (the newest component with all amplitudes 0, that is
#            the shift alignment for K = 1 or the given state for K > 1)
#            or "component" (newest component placed and fitted);
#   placement  centre, left and right end of the newest component.
# The first candidate is the "shifts" one; the "component" ones follow in
# order of misfit, each from a different screened placement. The misfit is
# no safe ranking on real curves (a wide component can reach a spurious fit),
# so callers should rank the candidates by the posterior (rank_starts()).
#
# The search never draws a random number. Warped times during the search
# come from tables of the library's own warp (bilinear in time and
# amplitude for the newest component, linear per curve for the older ones);
# the returned misfit and noise level use the exact warp (warptimes_rc()).
#
# Steps (settings in `prealign_defaults`, times as fractions of the range):
# 1. (K = 1) Shifts alone: rounds of an exhaustive grid per curve, with the
#    template fixed within a round; after each round the shifts are centred,
#    clipped to +-smax and the template rebuilt. Then a finer local round.
# 2. Screening, on at most `screen_curves` curves: every placement with a
#    centre in `centres` and half-widths in `halfwidths` whose ends lie
#    inside the time range, scored by the best amplitude of each curve at
#    its aligned shift; the best `screen_joint` and the best of every centre
#    scored again by two exhaustive joint rounds (template rebuilt), from
#    the aligned shifts and from zero shifts, the better kept. The best
#    placements whose centres lie at least `min_sep` apart go on, so that
#    the candidates cover different regions of the time range.
# 3. Each placement kept, once from the aligned shifts and once from zero
#    shifts (the shifts alone can settle in a registration too blurred to
#    start from), the fit of lower misfit kept: exhaustive then local joint
#    shift x amplitude rounds on at most `pattern_curves` curves; a pattern
#    search of the centre and ends on them (steps `pattern_steps`, ends
#    inside the time range, half-widths at least `minhalf`); then
#    exhaustive and local rounds on all curves with the final placement.
# 4. sigma starts at the root mean square, over ordered pairs of curves, of
#    a curve's values minus the other curve's interpolated at the same
#    warped times (sigma is the sd of a pair difference).
# Safeguards: amplitudes stay within +-amax (0.8), shifts within +-smax
# (0.2 of the range), the newest component's ends inside the time range;
# candidates no better than the shifts alone, or ending at the placement of
# a better one, are dropped.
#
# The search's inner loops (the misfits of a round's cells, the templates)
# run in compiled code with the arithmetic of the R they replaced, so they
# give the same doubles. Cost on one core: bench/results/prealign.md.

prealign_defaults <- list(
  amax = 0.8,
  smax = 0.2,
  shift_grid = 81L,
  shift_rounds = 4L,
  centres = seq(0.2, 0.8, by = 0.1),
  halfwidths = c(0.1, 0.2, 0.3, 0.4),
  minhalf = 0.05,
  screen_curves = 20L,
  screen_amp = 9L,
  screen_joint = 12L,
  min_sep = 0.2,
  fit_shift = 17L,
  fit_amp = 11L,
  fit_rounds = 2L,
  local_rounds = 4L,
  pattern_curves = 20L,
  pattern_steps = c(0.05, 0.025, 0.0125, 0.00625),
  # No longer used (the cells are scored in compiled code); accepted so
  # that callers who set it keep working.
  chunk = 2e6
)

prealign_settings <- function(control) {
  if (!is.list(control) || (length(control) > 0L &&
    (is.null(names(control)) || !all(names(control) %in% names(prealign_defaults))))) {
    bexolt_abort(
      sprintf(
        "`control` must be a list with names among %s.",
        paste(names(prealign_defaults), collapse = ", ")
      ),
      "control"
    )
  }
  utils::modifyList(prealign_defaults, control)
}

prealign_start <- function(time, y, ncand = 3L, control = list()) {
  ctl <- prealign_settings(control)
  pa <- pa_setup(time, y, NULL, ctl)
  s <- align_shifts(pa, ctl)
  grow_candidates(pa, s, ncand, ctl)
}

prealign_grow <- function(time, y, state, ncand = 3L, control = list()) {
  ctl <- prealign_settings(control)
  pa <- pa_setup(time, y, state, ctl)
  grow_candidates(pa, c(state$shift, -sum(state$shift)), ncand, ctl)
}

rank_starts <- function(model, starts, priortab) {
  K <- (length(starts[[1L]]$theta) - 1L) %/% (model$N + 2L)
  theta <- do.call(rbind, lapply(starts, `[[`, "theta"))
  shift <- do.call(rbind, lapply(starts, `[[`, "shift"))
  B <- model$B
  vw <- matrix(model$ranges$yrange / 20, length(starts), B)
  vb <- matrix(as.double(t(model$bumpstart)), length(starts), 3L * B, byrow = TRUE)
  lp <- logpost_rc(
    model$time, model$y, model$N, model$T, K, B, model$priorsd, priortab,
    theta, shift, vw, vb,
    amplitude = amplitude_code(model), logprior = isTRUE(model$logprior),
    exactsum = isTRUE(model$exactsum), shiftbound = model_shift_bound(model),
    observed = model$observed
  )
  for (i in seq_along(starts)) starts[[i]]$logpost <- lp[i]
  starts[order(lp, decreasing = TRUE)]
}

# ---- set-up ----------------------------------------------------------------

# The problem: times and values (T x N), the ranges the sampler uses, the
# fine grid on which templates live (read at the nearest grid time) and,
# for K > 1, a table of every curve's warp by the older components.
pa_setup <- function(time, y, state, ctl) {
  time <- as.matrix(time)
  y <- as.matrix(y)
  storage.mode(time) <- storage.mode(y) <- "double"
  dimnames(time) <- dimnames(y) <- NULL
  N <- ncol(y)
  T <- nrow(y)
  r <- data_ranges(time, y)
  tr <- r$trange
  lo <- min(time) - 0.3 * tr
  hi <- max(time) + 0.3 * tr
  G <- max(8L * T, 800L) + 1L
  pa <- list(
    time = time, y = y, N = N, T = T, tmin = r$tmin, tmax = r$tmax,
    trange = tr, yrange = r$yrange, g0 = lo, G = G, h = (hi - lo) / (G - 1L),
    K0 = 0L, old = NULL, oldscale = NULL,
    shared = all(time == time[, 1L])
  )
  pa$grid <- lo + (seq_len(G) - 1L) * pa$h
  if (!is.null(state)) {
    K0 <- (length(state$theta) - 1L) %/% (N + 2L)
    U <- 4L * T + 1L
    ug <- lo + (seq_len(U) - 1L) * ((hi - lo) / (U - 1L))
    pa$K0 <- K0
    pa$old <- state$theta
    pa$oldscale <- state$scale
    pa$vgrid <- list(u0 = lo, h = (hi - lo) / (U - 1L), U = U)
    pa$vtab <- warptimes_rc(matrix(ug, U, N), K0, state$theta, double(N - 1L))
  }
  pa
}

# The problem restricted to curves J.
pa_sub <- function(pa, J) {
  pa$time <- pa$time[, J, drop = FALSE]
  pa$y <- pa$y[, J, drop = FALSE]
  if (pa$K0 > 0L) pa$vtab <- pa$vtab[, J, drop = FALSE]
  pa$N <- length(J)
  pa
}

# At most n curves spread evenly over the N.
spread_curves <- function(N, n) {
  if (N <= n) seq_len(N) else unique(round(seq(1, N, length.out = n)))
}

# ---- warps during the search -----------------------------------------------

# Times u (a vector) of the curves `cols` (one per element) warped by the
# older components, read from the table of each curve's warp.
old_warp <- function(pa, u, cols) {
  if (pa$K0 == 0L) {
    return(u)
  }
  v <- pa$vgrid
  p <- (u - v$u0) / v$h
  i <- pmin(pmax(floor(p), 0), v$U - 2L)
  f <- p - i
  k <- (cols - 1L) * v$U + i + 1L
  tab <- pa$vtab
  tab[k] + f * (tab[k + 1L] - tab[k])
}

# A table of one component's warp on a regular grid of [left, right] for
# amplitudes on a regular grid of [-amax, amax]. The library's warp moves
# each point z of the identity line perpendicular to it by a biweight:
# with x = (z - centre) / W (W the right half-width for z >= centre, the
# left one below) and m the smaller half-width, time z - d maps to z + d,
# d = a m (3 sqrt(3) / 8) (1 - x^2)^2. The table inverts that by linear
# interpolation between 1025 points of each curve, and is read bilinearly
# (amplitudes on the table's grid, steps of about `astep`, are read exactly).
bump_table <- function(centre, left, right, amax, astep = 0.05) {
  U <- 257L
  A <- 2L * ceiling(amax / astep - 1e-9) + 1L
  amps <- seq(-amax, amax, length.out = A)
  x <- seq(-1, 1, length.out = 1025L)
  u <- seq(left, right, length.out = U)
  # Every curve of the table in one pass of compiled code.
  w <- prealign_bump_rc(c(centre, left, right), amps, x, u)
  list(
    centre = centre, left = left, right = right, amax = amax,
    U = U, A = A, hu = (right - left) / (U - 1L), ha = 2 * amax / (A - 1L),
    w = w
  )
}

# Times v (T x n, as a vector) warped by the component of `tab` with
# amplitudes a (one per column), bilinear in time and amplitude.
bump_apply <- function(tab, v, a, T) {
  q <- (a + tab$amax) / tab$ha
  k <- pmin(pmax(floor(q), 0), tab$A - 2L)
  col <- rep(k * tab$U + 1L, each = T)
  g <- rep(q - k, each = T)
  inside <- which(v > tab$left & v < tab$right)
  if (length(inside) == 0L) {
    return(v)
  }
  p <- (v[inside] - tab$left) / tab$hu
  i <- pmin(floor(p), tab$U - 2L)
  f <- p - i
  w <- tab$w
  base <- col[inside] + i
  lower <- w[base] + f * (w[base + 1L] - w[base])
  base <- base + tab$U
  upper <- w[base] + f * (w[base + 1L] - w[base])
  g <- g[inside]
  v[inside] <- lower + g * (upper - lower)
  v
}

# Warped times (T x n) of curves `cols` with shifts s and newest
# amplitudes a (one per column; tab NULL for no newest component).
search_warp <- function(pa, tab, s, a, cols) {
  u <- pa$time[, cols, drop = FALSE] + rep(s, each = pa$T)
  w <- old_warp(pa, as.vector(u), rep(cols, each = pa$T))
  if (!is.null(tab)) w <- bump_apply(tab, w, a, pa$T)
  matrix(w, pa$T, length(cols))
}

# ---- templates and misfit --------------------------------------------------

# Each curve's values at its warped times W (T x N) on the template grid:
# linear interpolation, each end's value beyond it (as the likelihood
# interpolates). Returns G x N.
registered_grid <- function(pa, W) {
  storage.mode(W) <- "double"
  prealign_grid_rc(W, pa$y, pa$grid)
}

# Leave-one-out templates: column j is the mean of the other curves.
loo_template <- function(R) {
  (rowSums(R) - R) / (ncol(R) - 1L)
}

# Grid rows nearest to times w.
grid_row <- function(pa, w) {
  as.integer((w - pa$g0) / pa$h + 1.5)
}

# Mean squared difference between values Yc (T x n, as a vector) and their
# curves' templates (columns `cols` of L) read at warped times w.
lookup_misfit <- function(pa, L, w, cols, Yc) {
  k <- grid_row(pa, w) + rep((cols - 1L) * pa$G, each = pa$T)
  e <- Yc - L[k]
  colSums(matrix(e * e, nrow = pa$T)) / pa$T
}

# The template of a state (shifts s, newest amplitudes a, table tab).
state_template <- function(pa, tab, s, a) {
  W <- search_warp(pa, tab, s, a, seq_len(pa$N))
  prealign_grid_rc(W, pa$y, pa$grid, loo = TRUE)
}

state_misfit <- function(pa, tab, s, a, L = state_template(pa, tab, s, a)) {
  curve_cells(pa, tab, L, matrix(as.double(s), pa$N, 1L), matrix(as.double(a), pa$N, 1L))[, 1L]
}

# ---- grid search -----------------------------------------------------------

# Centres x to sum to zero and keeps it within +-b.
centre_clip <- function(x, b) {
  for (it in seq_len(20L)) {
    x <- x - mean(x)
    if (max(abs(x)) <= b) {
      return(x)
    }
    x <- pmin(pmax(x, -b), b)
  }
  x <- x - mean(x)
  x * min(1, b / max(abs(x)))
}

# Misfits (N x C) of every curve under each of C cells that give all curves
# the same shift and amplitude (cs, ca: one per cell).
shared_cells <- function(pa, tab, L, cs, ca, ctl) {
  C <- length(cs)
  curve_cells(pa, tab, L, matrix(cs, pa$N, C, byrow = TRUE), matrix(ca, pa$N, C, byrow = TRUE),
    ctl)
}

# Misfits (N x C) of every curve under cells of its own shifts S and
# amplitudes A (N x C each): warped as search_warp() warps and scored as
# lookup_misfit() scores, in compiled code.
curve_cells <- function(pa, tab, L, S, A, ctl = NULL) {
  older <- if (pa$K0 > 0L) list(tab = pa$vtab, u0 = pa$vgrid$u0, h = pa$vgrid$h)
  storage.mode(S) <- storage.mode(A) <- "double"
  prealign_cells_rc(pa$time, pa$y, L, S, A, list(g0 = pa$g0, h = pa$h, G = pa$G),
    bump = tab, older = older)
}

# One round: every curve takes the best cell of a grid of shifts x
# amplitudes, the template L fixed. `ds`, `da` are offsets from each curve's
# current values when `local`, absolute values otherwise; shifts stay in
# +-smax and amplitudes in +-amax. Returns the new s, a and the misfits.
grid_round <- function(pa, tab, L, s, a, ds, da, local, ctl) {
  N <- pa$N
  smax <- ctl$smax * pa$trange
  if (is.null(tab)) da <- 0
  cells <- list(s = rep(ds, length(da)), a = rep(da, each = length(ds)))
  C <- length(cells$s)
  S <- if (local) outer(s, cells$s, `+`) else matrix(cells$s, N, C, byrow = TRUE)
  A <- if (local) outer(a, cells$a, `+`) else matrix(cells$a, N, C, byrow = TRUE)
  S <- pmin(pmax(S, -smax), smax)
  A <- pmin(pmax(A, -ctl$amax), ctl$amax)
  m <- curve_cells(pa, tab, L, S, A, ctl)
  pick <- cbind(seq_len(N), max.col(-m, ties.method = "first"))
  list(s = S[pick], a = A[pick], misfit = m[pick])
}

# Rounds of grid search, each followed by centring, clipping and a new
# template. `grids` is a list of rounds, each list(ds, da, local).
fit_rounds <- function(pa, tab, s, a, grids, ctl) {
  smax <- ctl$smax * pa$trange
  for (gr in grids) {
    L <- state_template(pa, tab, s, a)
    r <- grid_round(pa, tab, L, s, a, gr$ds, gr$da, gr$local, ctl)
    s <- centre_clip(r$s, smax)
    if (!is.null(tab)) a <- centre_clip(r$a, ctl$amax)
  }
  list(s = s, a = a, misfit = mean(state_misfit(pa, tab, s, a)))
}

# Local rounds on 5 x 5 grids, the steps halved from round to round.
local_grids <- function(step_s, step_a, rounds) {
  lapply(seq_len(rounds) - 1L, function(r) {
    list(ds = (-2:2) * step_s / 2^r, da = (-2:2) * step_a / 2^r, local = TRUE)
  })
}

# Step 1: shifts alone (no newest component), from zero shifts.
align_shifts <- function(pa, ctl) {
  smax <- ctl$smax * pa$trange
  grid <- seq(-smax, smax, length.out = ctl$shift_grid)
  step <- grid[2L] - grid[1L]
  rounds <- c(
    rep(list(list(ds = grid, da = 0, local = FALSE)), ctl$shift_rounds),
    list(list(ds = seq(-step, step, length.out = 9L), da = 0, local = TRUE))
  )
  fit_rounds(pa, NULL, double(pa$N), double(pa$N), rounds, ctl)$s
}

# ---- placements ------------------------------------------------------------

# Placements (centre, left, right) of the screening set whose ends lie
# inside the time range.
placements <- function(pa, ctl) {
  p <- expand.grid(centre = ctl$centres, lw = ctl$halfwidths, rw = ctl$halfwidths)
  p <- p[p$centre - p$lw >= -1e-9 & p$centre + p$rw <= 1 + 1e-9, ]
  data.frame(
    centre = pa$tmin + p$centre * pa$trange,
    left = pmax(pa$tmin, pa$tmin + (p$centre - p$lw) * pa$trange),
    right = pmin(pa$tmax, pa$tmin + (p$centre + p$rw) * pa$trange)
  )
}

# A placement is allowed when its ends lie inside the time range and both
# half-widths are at least `minhalf` of it.
placement_ok <- function(pa, p, ctl) {
  m <- ctl$minhalf * pa$trange
  p[2] >= pa$tmin && p[3] <= pa$tmax && p[1] - p[2] >= m && p[3] - p[1] >= m
}

# Step 2: every placement scored on a subset of the curves by amplitudes
# alone (shifts as aligned), then the best `screen_joint` by a joint local
# grid of shifts and amplitudes. Returns the placements in order of score.
screen_placements <- function(pa, s, a, ctl) {
  J <- spread_curves(pa$N, ctl$screen_curves)
  sub <- pa_sub(pa, J)
  ss <- centre_clip(s[J], ctl$smax * pa$trange)
  sa <- double(length(J))
  L <- state_template(sub, NULL, ss, sa)
  pl <- placements(pa, ctl)
  da <- seq(-ctl$amax, ctl$amax, length.out = ctl$screen_amp)
  # Every amplitude screened lies on the grid of these small tables.
  tabs <- lapply(seq_len(nrow(pl)), function(i) {
    bump_table(pl$centre[i], pl$left[i], pl$right[i], ctl$amax, da[2L] - da[1L])
  })
  score <- function(i, ds, da) {
    mean(grid_round(sub, tabs[[i]], L, ss, sa, ds, da, TRUE, ctl)$misfit)
  }
  first <- vapply(seq_len(nrow(pl)), score, numeric(1), ds = 0, da = da)
  # The best of every centre goes on too, so that a region of the time
  # range whose best placement scores a little worse is still considered.
  ranked <- order(first)
  keep <- union(
    ranked[seq_len(min(ctl$screen_joint, nrow(pl)))],
    ranked[!duplicated(pl$centre[ranked])]
  )
  # Joint rounds with the template rebuilt, from zero shifts as well as from
  # the aligned ones: the shifts alone can settle in a state whose template
  # is too blurred to show where the component belongs.
  smax <- ctl$smax * pa$trange
  rounds <- rep(list(list(
    ds = seq(-smax, smax, length.out = ctl$fit_shift), da = da, local = FALSE
  )), 2L)
  joint <- function(i) {
    min(
      fit_rounds(sub, tabs[[i]], ss, sa, rounds, ctl)$misfit,
      fit_rounds(sub, tabs[[i]], sa, sa, rounds, ctl)$misfit
    )
  }
  pl$score <- Inf
  pl$score[keep] <- vapply(keep, joint, numeric(1))
  pl <- pl[order(pl$score, first), ]
  # Placements whose centres lie within `min_sep` of the range of a better
  # one's are set aside, so that the candidates cover different regions.
  pick <- integer(0)
  for (i in seq_len(nrow(pl))) {
    if (!is.finite(pl$score[i])) break
    if (all(abs(pl$centre[i] - pl$centre[pick]) >= ctl$min_sep * pa$trange - 1e-9)) {
      pick <- c(pick, i)
    }
  }
  pl[pick, ]
}

# Step 3 for one placement: exhaustive and local joint rounds on a subset
# of the curves, a pattern search of the placement on that subset, then
# exhaustive and local rounds on all curves with the final placement.
fit_placement <- function(pa, p, s, a, ctl) {
  smax <- ctl$smax * pa$trange
  sg <- seq(-smax, smax, length.out = ctl$fit_shift)
  ag <- seq(-ctl$amax, ctl$amax, length.out = ctl$fit_amp)
  step_s <- sg[2L] - sg[1L]
  step_a <- ag[2L] - ag[1L]
  global <- rep(list(list(ds = sg, da = ag, local = FALSE)), ctl$fit_rounds)
  fine <- local_grids(step_s, step_a, ctl$local_rounds)
  J <- spread_curves(pa$N, ctl$pattern_curves)
  sub <- pa_sub(pa, J)
  tab <- bump_table(p[1], p[2], p[3], ctl$amax)
  st <- fit_rounds(sub, tab, centre_clip(s[J], smax), centre_clip(a[J], ctl$amax),
    c(global, fine[1L]), ctl)
  p <- pattern_search(sub, p, st$s, st$a, step_s / 3, step_a / 3, ctl)
  tab <- bump_table(p[1], p[2], p[3], ctl$amax)
  st <- fit_rounds(pa, tab, s, a, c(global, fine), ctl)
  list(p = p, s = st$s, a = st$a, misfit = st$misfit)
}

# Pattern search on the centre and ends of the placement p, on the curves
# of `sub` from their state s, a: each step size tries every end and the centre
# moved either way; a move is scored by the best misfit each curve reaches
# on a local 3 x 3 grid (steps ds, da) against the template of the current state,
# and kept when it lowers the mean misfit. The template is rebuilt after
# every kept move.
pattern_search <- function(sub, p, s, a, ds, da, ctl) {
  smax <- ctl$smax * sub$trange
  tab <- bump_table(p[1], p[2], p[3], ctl$amax)
  L <- state_template(sub, tab, s, a)
  best <- mean(state_misfit(sub, tab, s, a, L))
  offs_s <- (-1:1) * ds
  offs_a <- (-1:1) * da
  tables <- new.env(parent = emptyenv())
  for (step in ctl$pattern_steps * sub$trange) {
    for (sweep in seq_len(10L)) {
      moved <- FALSE
      for (e in 1:3) {
        for (sgn in c(-1, 1)) {
          q <- p
          q[e] <- q[e] + sgn * step
          if (!placement_ok(sub, q, ctl)) next
          key <- paste(format(q, digits = 12), collapse = " ")
          if (is.null(tables[[key]])) tables[[key]] <- bump_table(q[1], q[2], q[3], ctl$amax)
          tq <- tables[[key]]
          r <- grid_round(sub, tq, L, s, a, offs_s, offs_a, TRUE, ctl)
          if (mean(r$misfit) >= best) next
          # Kept only when the misfit against the new state's own template
          # falls too, so that the search cannot cycle.
          rs <- centre_clip(r$s, smax)
          ra <- centre_clip(r$a, ctl$amax)
          rl <- state_template(sub, tq, rs, ra)
          now <- mean(state_misfit(sub, tq, rs, ra, rl))
          if (now < best - 1e-12) {
            p <- q
            s <- rs
            a <- ra
            L <- rl
            best <- now
            moved <- TRUE
          }
        }
      }
      if (!moved) break
    }
  }
  p
}

# ---- candidates ------------------------------------------------------------

grow_candidates <- function(pa, s, ncand, ctl) {
  ncand <- check_count(ncand, "ncand", min = 0)
  zero <- double(pa$N)
  pl <- screen_placements(pa, s, zero, ctl)
  out <- list(make_start(pa, as.numeric(pl[1L, 1:3]), s, zero, "shifts"))
  # Each placement is fitted from the aligned shifts and from zero shifts
  # (the shifts alone can settle in a state whose template is too blurred
  # to start from), and the better fit is kept.
  fits <- lapply(seq_len(min(ncand, nrow(pl))), function(i) {
    p <- as.numeric(pl[i, 1:3])
    f <- list(fit_placement(pa, p, s, zero, ctl), fit_placement(pa, p, zero, zero, ctl))
    f <- f[[which.min(vapply(f, `[[`, numeric(1), "misfit"))]]
    make_start(pa, f$p, f$s, f$a, "component")
  })
  # Fits that end at the same placement as a better one, or no better than
  # the shifts alone, are dropped.
  fits <- fits[order(vapply(fits, `[[`, numeric(1), "misfit"))]
  tol <- 0.01 * pa$trange
  for (f in fits) {
    same <- vapply(out, function(o) max(abs(o$placement - f$placement)) < tol &&
      o$kind == "component", logical(1))
    if (!any(same) && f$misfit < out[[1L]]$misfit) out <- c(out, list(f))
  }
  out
}

# A full state of K = K0 + 1 components from the placement p of the newest
# component, shifts s and its amplitudes a (N each, summing to zero).
make_start <- function(pa, p, s, a, kind) {
  N <- pa$N
  K <- pa$K0 + 1L
  sc <- newest_scales(N, list(trange = pa$trange, yrange = pa$yrange))
  if (pa$K0 > 0L) {
    old <- split_theta(pa$old, N, pa$K0)
    if (is.null(pa$oldscale)) {
      olds <- split_theta(c(
        rep(sc$position, 3L * pa$K0), rep(sc$amp, pa$K0), sc$sigma
      ), N, pa$K0)
    } else {
      olds <- split_theta(pa$oldscale, N, pa$K0)
    }
  } else {
    old <- olds <- list(centre = NULL, left = NULL, right = NULL, amp = NULL)
    olds$sigma <- sc$sigma
  }
  # The library's warp loses its accuracy for amplitudes within about 1e-6
  # of zero (it is no longer increasing there). Amplitudes on a grid of
  # 2^-14 sum exactly, so the last curve's, which the library derives as
  # minus the sum of the others, is 0 or at least 2^-14 away from it.
  a <- round(a[-N] * 2^14) / 2^14
  theta <- join_theta(list(
    centre = c(old$centre, p[1]), left = c(old$left, p[2]),
    right = c(old$right, p[3]), amp = rbind(old$amp, a), sigma = 1
  ))
  scale <- join_theta(list(
    centre = c(olds$centre, sc$position), left = c(olds$left, sc$position),
    right = c(olds$right, sc$position), amp = rbind(olds$amp, sc$amp),
    sigma = olds$sigma
  ))
  W <- warptimes_rc(pa$time, K, theta, s[-N])
  theta[length(theta)] <- min(max(pair_rms(pa, W), 1e-3 * pa$yrange), pa$yrange)
  L <- prealign_grid_rc(W, pa$y, pa$grid, loo = TRUE)
  misfit <- mean(lookup_misfit(pa, L, as.vector(W), seq_len(N), as.vector(pa$y)))
  list(
    theta = theta, shift = s[-N], vweight = numeric(0), vbump = numeric(0),
    scale = scale, misfit = misfit, kind = kind,
    placement = c(centre = p[1], left = p[2], right = p[3])
  )
}

# Root mean square over ordered pairs (r, m) of curve r's values minus curve
# m's values interpolated at curve r's warped times (W, T x N), the end
# values beyond curve m's range, as the likelihood interpolates. With many
# curves, m runs over 60 of them spread evenly (r over all).
pair_rms <- function(pa, W) {
  N <- pa$N
  T <- pa$T
  others <- spread_curves(N, 60L)
  total <- 0
  for (v in prealign_pairs_rc(W, pa$y, others)) total <- total + v
  sqrt(total / (length(others) * (N - 1) * T))
}
