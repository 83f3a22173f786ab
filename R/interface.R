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

# One run of the sampler with K components. `start` (K > 1) carries the state
# of K-1 components: theta (P' values), shift (N-1), vweight (B) and scale (P').
# Returns the stored chains as M-row matrices, the tuned scales and the
# 1-based best row. `weight` multiplies the log-likelihood, `threads` splits
# each evaluation over that many threads (the draws are the same for every
# count), and `progress`, a function, is called as progress(done) on this
# thread after every getOption("bexolt.progress_every", 50) iterations and
# after the last, in place of the console line; `adaptshift` lets each
# shift's proposal scale adapt during burn-in like the others'; `amplitude`
# (0 or 1, see amplitude_code()) integrates an offset per pair of curves out
# of the likelihood; `logprior` forms the log prior as a sum of log densities
# (the product overflows with many curves over a short time range);
# `exactsum` totals the pair terms of the log-likelihood exactly, in no order
# (a one-curve step then updates the total from the pairs it changes). With
# the defaults this is interfaceRC itself.
interface_rc <- function(tobs, yobs, N, T, K, B, niter, nburn, nsweep,
                         bumpstart, priorsd, priortab, start = NULL,
                         weight = 1, threads = 1L, progress = NULL,
                         adaptshift = FALSE, mvsteps = 0L, mvonly = FALSE,
                         exactq = FALSE, freeolder = FALSE, compmoves = FALSE,
                         amplitude = 0L, logprior = FALSE, exactsum = FALSE) {
  P <- theta_length(N, K)
  M <- max(niter - nburn, 0)
  thetachain <- double(max(M * P, 1))
  shiftchain <- double(max(M * (N - 1), N - 1, 1))
  vweightchain <- double(max(M * B, B, 1))
  vbumpchain <- double(max(M * 3 * B, 1))
  tunedscale <- double(P)
  if (K > 1L) {
    P1 <- theta_length(N, K - 1L)
    thetachain[seq_len(P1)] <- start$theta
    shiftchain[seq_len(N - 1L)] <- start$shift
    vweightchain[seq_len(B)] <- start$vweight
    tunedscale[seq_len(P1)] <- start$scale
  }
  args <- list(
    tobs = as.double(tobs),
    yobs = as.double(yobs),
    ncurve = as.integer(N),
    npoint = as.integer(T),
    niter = as.integer(niter),
    nsweep = as.integer(nsweep),
    nburn = as.integer(nburn),
    nbump = as.integer(B),
    vbumpstart = as.double(t(bumpstart)),
    ncomp = as.integer(K),
    priorsd = as.double(priorsd),
    priortab = as.double(priortab),
    pnormtab = pnorm_table(),
    thetachain = thetachain,
    shiftchain = shiftchain,
    vweightchain = vweightchain,
    vbumpchain = vbumpchain,
    tunedscale = tunedscale,
    bestindex = integer(1L)
  )
  carry <- if (K > 1L) list(shift = start$adapt$shift) else NULL
  plain <- identical(as.double(weight), 1) && identical(as.integer(threads), 1L) &&
    is.null(progress) && !isTRUE(adaptshift) && as.integer(mvsteps) == 0L &&
    is.null(carry$shift) && !isTRUE(exactq) && !isTRUE(freeolder) && as.integer(compmoves) == 0L &&
    identical(as.integer(amplitude), 0L) && !isTRUE(logprior) && !isTRUE(exactsum)
  out <- if (plain) {
    do.call(.C, c(list(C_interfaceRC), args))
  } else {
    with_progress_function(progress, do.call(.C, c(
      list(C_interfaceoptRC), args,
      run_options(niter, weight, threads, progress, adaptshift, N, K, mvsteps, mvonly, carry,
        exactq, freeolder, compmoves),
      amplitude_option(amplitude),
      sum_options(logprior, exactsum)
    )))
  }
  chain_rows(out, M, N, B, P)
}

# The trailing options of the extended entries: the cached path, no
# per-iteration log posteriors kept, the weight, threads, progress interval,
# whether each shift's proposal scale adapts during burn-in, then the
# multivariate random walk (`mvsteps` proposals per sweep, `mvonly`: alone
# after the warm-up) and the adaptation state `carry` brings in (`shift`, the
# N-1 shift scales; `mvcov`, the walk's d x d covariance, d = P + N - 1, with
# `mvscale`, its log scale; each may be NULL), and `exactq`: the Hastings
# correction of each truncated-normal draw from the density it is drawn from,
# `freeolder`: the older components element by element, and `compmoves`:
# every component also moved as a whole after each sweep (TRUE or 1: the
# translation, widening and amplitude scaling; 2: each side resized as
# well; 3: each component relocated as well; 4: each centre slid with each
# end as well). `carry$comp`, the log scales of those moves
# (comp_scales() of them), may be NULL.
run_options <- function(niter, weight, threads, progress, adaptshift = FALSE,
                        N = 1L, K = 1L, mvsteps = 0L, mvonly = FALSE, carry = NULL,
                        exactq = FALSE, freeolder = FALSE, compmoves = FALSE) {
  d <- walk_dim(N, K)
  cov_given <- !is.null(carry$mvcov) && !is.null(carry$mvscale) &&
    length(carry$mvcov) == d * d
  shift_given <- !is.null(carry$shift) && length(carry$shift) == N - 1L && N > 1L
  nscale <- comp_scales(compmoves, K)
  comp_given <- nscale > 0L && length(carry$comp) == nscale
  list(
    path = 1L,
    lposts = double(max(niter, 0) + 1),
    weight = as.double(weight),
    threads = as.integer(threads),
    progress = if (is.null(progress)) 0L else as.integer(progress_every()),
    adaptshift = as.integer(isTRUE(adaptshift)),
    mvsteps = as.integer(mvsteps),
    mvonly = as.integer(isTRUE(mvonly)),
    shiftscales = if (shift_given) as.double(carry$shift) else double(max(N - 1L, 1L)),
    mvcov = if (cov_given) as.double(carry$mvcov) else double(if (mvsteps > 0) d * d else 1L),
    mvscale = if (cov_given) as.double(carry$mvscale) else double(1L),
    carried = as.integer(cov_given) + 2L * as.integer(shift_given) + 4L * as.integer(comp_given),
    accrate = double(2L * N + 5L),
    exactq = as.integer(isTRUE(exactq)),
    freeolder = as.integer(isTRUE(freeolder)),
    compmoves = as.integer(compmoves),
    compscales = if (comp_given) as.double(carry$comp) else double(max(nscale, 3L * K))
  )
}

# How many log scales the moves of whole components keep for K components;
# `compmoves` is the entries' code (0 none, 1 the translation, widening and
# amplitude scaling, 2 also each side resized, 3 also each component
# relocated, 4 also the centre slid with each end), or TRUE and FALSE for 1
# and 0 (the setting of fits made before the sides).
comp_scales <- function(compmoves, K) {
  c(0L, 3L, 5L, 5L, 7L)[as.integer(compmoves) + 1L] * as.integer(K)
}

# The walk's trailing arguments of the extended entries at their neutral
# settings, for calls made by hand (tools and benchmarks): no walk, nothing
# carried, the table's densities, the joint move of the older components,
# no moves of whole components.
neutral_walk <- function(N) {
  list(
    mvsteps = 0L, mvonly = 0L, shiftscales = double(max(N - 1L, 1L)), mvcov = double(1L),
    mvscale = double(1L), carried = 0L, accrate = double(2L * N + 5L), exactq = 0L,
    freeolder = 0L, compmoves = 0L, compscales = double(1L)
  )
}

# Length of the random walk's state: theta (P values) and the N-1 free shifts.
walk_dim <- function(N, K) theta_length(N, K) + N - 1L

# The amplitude terms, an argument of the extended entries after the walk's.
amplitude_option <- function(amplitude) list(amplitude = as.integer(amplitude))

# The last two arguments of the extended entries: the log prior as a sum of
# log densities, and the exact, order-free total of the pair terms.
sum_options <- function(logprior, exactsum) {
  list(logprior = as.integer(isTRUE(logprior)), exactsum = as.integer(isTRUE(exactsum)))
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
# row per state, laid out as interface_rc() returns them), the log-likelihood
# weighted by `weight`, with the amplitude terms `amplitude`, the log prior a
# sum of log densities with `logprior`, the pair terms totalled exactly with
# `exactsum`.
logpost_rc <- function(tobs, yobs, N, T, K, B, priorsd, priortab,
                       theta, shift, vweight, vbump, weight = 1, amplitude = 0L,
                       logprior = FALSE, exactsum = FALSE) {
  nrow <- nrow(theta)
  if (nrow == 0L) {
    return(numeric(0))
  }
  out <- .C(C_logpostRC,
    tobs = as.double(tobs),
    yobs = as.double(yobs),
    ncurve = as.integer(N),
    npoint = as.integer(T),
    ncomp = as.integer(K),
    nbump = as.integer(B),
    priorsd = as.double(priorsd),
    priortab = as.double(priortab),
    pnormtab = pnorm_table(),
    nrow = as.integer(nrow),
    thetachain = as.double(t(theta)),
    shiftchain = if (N > 1L) as.double(t(shift)) else double(1),
    vweightchain = if (B > 0L) as.double(t(vweight)) else double(1),
    vbumpchain = if (B > 0L) as.double(t(vbump)) else double(1),
    weight = as.double(weight),
    logpost = double(nrow),
    amplitude = as.integer(amplitude),
    logprior = as.integer(isTRUE(logprior)),
    exactsum = as.integer(isTRUE(exactsum))
  )
  out$logpost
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

# A run continued from a full state of K components: `state` holds theta (P),
# shift (N-1), vweight (B) and vbump (3B, or a B x 3 matrix of triples);
# `scales` holds the proposal scales theta (P), vbump (3B) and vweight (B),
# and `adapt`, the adaptation state carried in (see run_options()).
# With nburn > 0 the scales adapt again during the burn-in. `weight`,
# `threads`, `progress`, `adaptshift`, `amplitude`, `logprior` and `exactsum`
# as for interface_rc(). Returns what interface_rc() returns.
continue_rc <- function(tobs, yobs, N, T, K, B, niter, nburn, nsweep, priorsd,
                        priortab, state, scales, weight = 1, threads = 1L,
                        progress = NULL, adaptshift = FALSE, mvsteps = 0L,
                        mvonly = FALSE, exactq = FALSE, freeolder = FALSE,
                        compmoves = FALSE, amplitude = 0L, logprior = FALSE,
                        exactsum = FALSE) {
  P <- theta_length(N, K)
  M <- max(niter - nburn, 0)
  vbump <- if (is.matrix(state$vbump)) t(state$vbump) else state$vbump
  args <- list(
    tobs = as.double(tobs),
    yobs = as.double(yobs),
    ncurve = as.integer(N),
    npoint = as.integer(T),
    niter = as.integer(niter),
    nsweep = as.integer(nsweep),
    nburn = as.integer(nburn),
    nbump = as.integer(B),
    vbumpstart = as.double(vbump),
    ncomp = as.integer(K),
    priorsd = as.double(priorsd),
    priortab = as.double(priortab),
    pnormtab = pnorm_table(),
    theta = as.double(state$theta),
    shift = if (N > 1L) as.double(state$shift) else double(1),
    vweight = as.double(state$vweight),
    thetascale = as.double(scales$theta),
    vbumpscale = as.double(scales$vbump),
    vweightscale = as.double(scales$vweight),
    thetachain = double(max(M * P, 1)),
    shiftchain = double(max(M * (N - 1), 1)),
    vweightchain = double(max(M * B, 1)),
    vbumpchain = double(max(M * 3 * B, 1)),
    tunedscale = double(P),
    bestindex = integer(1L)
  )
  out <- with_progress_function(progress, do.call(.C, c(
    list(C_continueRC), args,
    run_options(niter, weight, threads, progress, adaptshift, N, K, mvsteps, mvonly,
      carry = scales$adapt, exactq = exactq, freeolder = freeolder, compmoves = compmoves
    ),
    amplitude_option(amplitude),
    sum_options(logprior, exactsum)
  )))
  chain_rows(out, M, N, B, P)
}

# The M stored rows of a run's output vectors as matrices, with the tuned
# scales (written only when a row was stored) and the 1-based best row; from
# the extended entries also the adaptation state the run ends with (`adapt`:
# the shift scales, with the walk its covariance and log scale, and with the
# moves of whole components their log scales) and the
# acceptance rates of the stored iterations (`accrate`).
chain_rows <- function(out, M, N, B, P) {
  rows <- function(x, width) {
    matrix(x[seq_len(M * width)], nrow = M, ncol = width, byrow = TRUE)
  }
  res <- list(
    theta = rows(out$thetachain, P),
    shift = rows(out$shiftchain, N - 1L),
    vweight = rows(out$vweightchain, B),
    vbump = rows(out$vbumpchain, 3L * B),
    tunedscale = if (M > 0) out$tunedscale else NULL,
    bestindex = out$bestindex
  )
  if (!is.null(out$accrate)) {
    d <- P + N - 1L
    walk <- out$mvsteps > 0L
    res$adapt <- list(
      shift = if (N > 1L) out$shiftscales[seq_len(N - 1L)] else numeric(0),
      mvcov = if (walk) matrix(out$mvcov, d, d, byrow = TRUE) else NULL,
      mvscale = if (walk) out$mvscale else NULL,
      comp = if (isTRUE(out$compmoves > 0L)) {
        out$compscales[seq_len(comp_scales(out$compmoves, out$ncomp))]
      } else {
        NULL
      }
    )
    res$accrate <- out$accrate
  }
  res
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
