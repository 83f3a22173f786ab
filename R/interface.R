# The only place that calls compiled code. Each wrapper passes named, coerced
# arguments and turns the returned vectors into named matrices. Chains are
# row-major in the library (row r of a chain of width w starts at r * w), so
# they are read with byrow = TRUE and written with t().

# Phi((i - 301) / 100) for i = 0..600: entry i is the normal distribution
# function at the lower edge of table cell i.
pnorm_table <- function() {
  stats::pnorm(((0:600) - 301) / 100)
}

theta_length <- function(N, K) (N + 2L) * K + 1L

# One run of the sampler (the library's runRC): `data` as rc_data() makes it,
# `start` where the run starts (data_start() or state_start()), `options` a
# named list of run options (niter, nburn and nsweep, and any of the others
# by name; the library's table in src/host/options.cpp gives their kinds,
# ranges and neutral values, and refuses an unknown name). With every other
# option neutral the chains are interfaceRC's. `progress`, a function, is
# called as progress(done) on this thread after every
# getOption("bexolt.progress_every", 50) iterations and after the last, in
# place of the console line. Returns the chains theta, shift, vweight and
# vbump (one row per stored iteration), tunedscale, bestindex, the
# adaptation state the run ends with (`adapt`, as state_start() carries it
# in), the acceptance rates (`accrate`), lposts (the log posterior of the
# start and after each iteration, with `options$lposts`) and every option as
# the run took it (`options`).
run_rc <- function(data, start, options, progress = NULL) {
  if (!is.null(progress)) options$progress <- progress_every()
  with_progress_function(progress, .Call(C_runRC, data, start, options))
}

# The data of a run with K components: the model's curves, sizes and prior
# spread, the prior tables `priortab` (laid out for K components) and
# `observed`, the points observed (a T x N logical matrix, FALSE where a
# value is missing and left out of the pair sums; NULL: every point).
rc_data <- function(tobs, yobs, N, T, K, B, priorsd, priortab, observed = NULL) {
  data <- list(
    ncurve = as.integer(N), npoint = as.integer(T), ncomp = as.integer(K), nbump = as.integer(B),
    priorsd = as.double(priorsd), tobs = as.double(tobs), yobs = as.double(yobs),
    priortab = as.double(priortab)
  )
  if (!is.null(observed)) data$observed <- as.logical(observed)
  data
}

# The library's start: the newest component from the data, the bumps at
# `bumps` (a B x 3 matrix of triples), and with K > 1 the older components'
# state `older` (theta of K-1 components, shift, vweight and its tuned
# `scale`); `adapt` (the shift scales) carries over.
data_start <- function(bumps, older = NULL) {
  start <- list(vbump = as.double(t(bumps)))
  if (!is.null(older)) {
    start$older <- older[c("theta", "shift", "vweight", "scale")]
    start$adapt <- list(
      shift = older$adapt$shift, offset = older$adapt$offset, logscale = older$adapt$logscale
    )
    # With "scale", the height terms carry over as they stand.
    start$offset <- older$offset
    start$logscale <- older$logscale
  }
  start
}

# A start from a full state of K components: `state` holds theta (P), shift
# (N-1), vweight (B) and vbump (3B, or a B x 3 matrix of triples); `scales`
# the proposal scales theta (P), vbump (3B) and vweight (B), and `adapt`,
# the adaptation state carried in (shift scales; the walk's covariance
# `mvcov` with its log scale `mvscale`; the component moves' log scales
# `comp`; each may be NULL).
state_start <- function(state, scales) {
  vbump <- if (is.matrix(state$vbump)) t(state$vbump) else state$vbump
  list(
    vbump = as.double(vbump), theta = state$theta, shift = state$shift,
    vweight = state$vweight, thetascale = scales$theta, vbumpscale = scales$vbump,
    vweightscale = scales$vweight, adapt = scales$adapt, offset = state$offset,
    logscale = state$logscale
  )
}

progress_every <- function() {
  every <- getOption("bexolt.progress_every", 50L)
  if (!is.numeric(every) || length(every) != 1L || !is.finite(every) || every < 1) {
    stop("option `bexolt.progress_every` must be one positive number of iterations.",
      call. = FALSE
    )
  }
  as.integer(every)
}

# Evaluates `expr` with `fun` as the function the compiled code reports
# progress to; the function is cleared however `expr` ends.
with_progress_function <- function(fun, expr) {
  if (is.null(fun)) {
    return(expr)
  }
  if (!is.function(fun)) stop("`progress` must be a function or NULL.", call. = FALSE)
  .Call(C_progressRC, fun)
  on.exit(.Call(C_progressRC, NULL), add = TRUE)
  expr
}

# The library's log posterior of each row of the chains (matrices with one
# row per state, as run_rc() returns them); `observed` the points observed
# (as rc_data() takes them); `...` are run options by name (the `weight` on
# the log-likelihood and the model's options: `amplitude`, `logprior`,
# `exactsum`); options that only steer a run are ignored.
logpost_rc <- function(tobs, yobs, N, T, K, B, priorsd, priortab,
                       theta, shift, vweight, vbump, offset = NULL, logscale = NULL, ...,
                       observed = NULL) {
  if (nrow(theta) == 0L) {
    return(numeric(0))
  }
  draws <- list(
    theta = theta, shift = shift, vweight = vweight, vbump = vbump, offset = offset,
    logscale = logscale
  )
  data <- rc_data(tobs, yobs, N, T, K, B, priorsd, priortab, observed)
  .Call(C_logpostRC, data, draws, list(...))
}

# Warps times (an ntime x N matrix, one column per curve) by one state:
# theta (P values) and the N-1 free shifts. Forward: the warp of
# time + shift; inverse: its exact inverse. Returns an ntime x N matrix.
warptimes_rc <- function(times, K, theta, shift, inverse = FALSE) {
  times <- as.matrix(times)
  ntime <- nrow(times)
  N <- ncol(times)
  out <- .C(C_warptimesRC,
    times = as.double(times),
    ntime = as.integer(ntime),
    ncurve = as.integer(N),
    ncomp = as.integer(K),
    theta = as.double(theta),
    shift = if (N > 1L) as.double(shift) else double(1),
    inverse = as.integer(isTRUE(inverse)),
    out = double(ntime * N)
  )
  matrix(out$out, ntime, N)
}

# The pre-alignment's search kernels (see R/prealign.R), the same doubles as
# the R they replace. prealign_cells_rc(): the misfit (N x C) of every curve
# under each cell of its own shift S and newest amplitude A (N x C each),
# its times warped through the older components' table `older` (list(tab,
# u0, h), or NULL) and the newest component's table `bump` (as bump_table()
# makes it, or NULL), against its column of the templates L on the grid
# (list(g0, h, G)). prealign_grid_rc(): every curve's values at its warped
# times W interpolated on the grid times, each end's value beyond it (G x N);
# with `loo`, as loo_template() then makes it of them.
prealign_cells_rc <- function(time, y, L, S, A, grid, bump = NULL, older = NULL) {
  .Call(
    C_pacellsRC, time, y, L, S, A,
    if (is.null(bump)) NULL else bump$w,
    if (is.null(bump)) NULL else c(bump$left, bump$right, bump$amax, bump$ha, bump$hu),
    if (is.null(older)) NULL else older$tab,
    if (is.null(older)) NULL else c(older$u0, older$h),
    c(grid$g0, grid$h, grid$G)
  )
}

prealign_grid_rc <- function(W, y, grid, loo = FALSE) {
  .Call(C_patemplateRC, W, y, grid, isTRUE(loo))
}

# bump_table()'s warp values (U x A) of the component `par` (centre, left,
# right) at amplitudes `amps`, from the points x of [-1, 1], at times u.
prealign_bump_rc <- function(par, amps, x, u) {
  .Call(C_pabumpRC, as.double(par), as.double(amps), as.double(x), as.double(u))
}

# pair_rms()'s sums of squared pair differences, one per curve of `others`.
prealign_pairs_rc <- function(W, y, others) {
  .Call(C_papairsRC, W, y, as.integer(others))
}
