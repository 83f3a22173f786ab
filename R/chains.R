# Running chains on independent random streams.
#
# Chain c always runs on stream c of L'Ecuyer-CMRG streams derived from one
# seed (`seed`, or a number drawn from the user's generator), and carries its
# own stream from one run to the next when a model grows. What a chain draws
# therefore depends only on that seed and on c, never on how many processes
# or which future backend ran it.

# Evaluates `code` and leaves the session's generator as it was: its state,
# or none when no random number had been drawn, and its kind, which R keeps
# apart from the state when there is none.
with_session_rng <- function(code) {
  withr::with_preserve_seed(withr::with_rng_version(getRversion(), code))
}

# The starting states of n streams. Without a seed, one number is drawn from
# the user's generator (so set.seed() fixes the fit); with one, the user's
# generator is left exactly as it was.
rng_streams <- function(n, seed = NULL) {
  if (is.null(seed)) {
    seed <- sample.int(.Machine$integer.max, 1L)
  }
  with_session_rng({
    set.seed(seed, kind = "L'Ecuyer-CMRG")
    s <- get(".Random.seed", envir = globalenv())
    streams <- vector("list", n)
    streams[[1L]] <- s
    for (i in seq_len(n)[-1L]) {
      s <- parallel::nextRNGStream(s)
      streams[[i]] <- s
    }
    streams
  })
}

# ---- chain jobs -------------------------------------------------------------

# The run settings every chain of one run shares: iterations, burn-in,
# sweeps, the weight on the log-likelihood, the threads of each chain and
# whether the shifts' proposal scales adapt (under a weight other than 1:
# there the shifts' posterior is often far narrower than the library's fixed
# scale of a hundredth of the time range), and whether the log prior is a
# sum of log densities (under a weight other than 1: the product leaves the
# range of doubles with many curves over a short time range) and whether the
# pair terms are totalled exactly (likewise: the total then takes O(N) work
# on a one-curve step and no order).
# Every element is a run option of the library (run_rc()) by the same name,
# which chain_job() passes on as it is, so a new per-chain setting is added
# here (and checked in check_run_args()) and in the library's table of
# options, and nowhere else.
# `mvsteps` is the number of random-walk proposals per sweep, NA for the
# default of the model size (walk_steps()); with `mvonly` the walk alone
# moves the warp and sigma once the first half of burn-in is over (by
# default the single-site blocks keep running beside it); with
# `exactq` every truncated-normal draw has the Hastings correction of the
# density it is drawn from (under a weight other than 1); with `freeolder`
# (with the walk) the older components move element by element, with scales
# of their own, instead of by the library's joint move; with `compmoves`
# (with the walk) every component is also translated, widened and its
# amplitudes scaled as a whole after each sweep (TRUE or 1), with 2 each
# side also resized with the amplitudes at their heights, with 3 each
# component also relocated (NA: the default of the model size,
# comp_moves()); with `sortedsum` the pair sums come from one sorted sweep
# over all warped times, O(NT log NT) in place of O(N^2 T), equal to the pair
# loop's to rounding (raw values only; with the offsets the pair loop stays;
# NA: the default of the model size, sorted_sums()); with `curvestep` each
# sweep makes one joint step on every curve's shift and amplitudes, with
# a covariance learned per curve during burn-in (NA: the default of the model
# size, curve_steps(); off by default under the weight 1, whose chains are
# the library's own); with `compjoint` each sweep also makes one joint step on
# every component's centre, ends and amplitude level, with a covariance
# learned per component during burn-in (NA: the default of the model size,
# comp_joint(); off under the weight 1); with `mvscreen` the walk's proposals
# are first judged by the Gaussian of its own covariance and centre, and only
# those it passes are evaluated and then judged by the posterior against it
# (delayed acceptance: the same posterior, fewer evaluations; NA: the default
# of the model size, mv_screen(); off under the weight 1).
run_settings <- function(niter, nburn, nsweep, weight = 1, threads = 1L,
                         adaptshift = weight != 1, mvsteps = 0L,
                         mvonly = FALSE, exactq = weight != 1,
                         freeolder = is.na(mvsteps) || mvsteps > 0L,
                         compmoves = if (isTRUE(freeolder)) NA else 0L,
                         logprior = weight != 1,
                         exactsum = weight != 1, sortedsum = NA,
                         curvestep = if (weight != 1) NA else FALSE,
                         compjoint = if (weight != 1) NA else FALSE,
                         mvscreen = if (weight != 1) NA else FALSE) {
  list(
    niter = niter, nburn = nburn, nsweep = nsweep, weight = weight, threads = threads,
    adaptshift = adaptshift, mvsteps = as.integer(mvsteps), mvonly = isTRUE(mvonly),
    exactq = isTRUE(exactq), freeolder = isTRUE(freeolder), compmoves = as.integer(compmoves),
    logprior = logprior, exactsum = exactsum, sortedsum = as.logical(sortedsum),
    curvestep = as.logical(curvestep), compjoint = as.logical(compjoint),
    mvscreen = as.logical(mvscreen)
  )
}

# Random-walk proposals per sweep for N curves and K components: 36 from 25
# curves; below that 24 for one component and 12 for two or more. Each
# proposal costs one evaluation of every pair, a sweep of the single-site
# blocks about 12. These counts gave the most effective draws per second in
# bench/mixing (bench/mixing/results.md): with two components on few curves
# more proposals do not move the centres and ends faster, and the walk alone
# mixes worse than beside the single-site blocks.
walk_steps <- function(N, K) {
  if (N >= 25L) 36L else if (K >= 2L) 12L else 24L
}

# The moves of whole components for K components (the entries' code): the
# translation, widening and amplitude scaling with each side also resized
# (2) for one component; with two, each component also relocated (3); with
# three or more, each centre also slid with each end (4). With two and
# three each is the code that mixed best for its size in bench/mixing
# (bench/mixing/results.md): the slides cost more than they give with two,
# and the relocation is what lets a component the curves hardly need cross
# the whole time range. With one component the resizing slides along the
# ridge of a narrow side's width against the spread of the amplitudes,
# which only their product fixes; without it fdasrvf's toy_data failed its
# checks (R-hat 2.02, bench/quality/realsets.md). With the curve steps and
# the wider shift bound it cost no effective draws per second of the
# slowest parameter on the model's own curves and smooth warps of 10 and 30
# curves (0.81-1.29 times the old defaults', 1.04 on average, for 4-12%
# more seconds; bench/results/defaults.md).
comp_moves <- function(K) {
  if (K >= 3L) 4L else if (K >= 2L) 3L else 2L
}

# Whether the pair sums come from the sorted sweep for N curves: from 110
# curves, where an iteration of a default chain takes less time than with
# the cached pair loop (bench/results/sweeps.md: 0.5 times the pair loop's
# rate at 30 curves, 0.94 at 100, 1.1 at 110, 1.35 at 200, 2.1 at 400).
# Below that the cached pair loop is faster, and its chains are the
# library's own to the bit.
sorted_sums <- function(N) N >= 110L

# Whether each sweep ends with the joint steps on every curve's shift and
# amplitudes, for N curves: always. They gave more effective draws per
# second of the slowest parameter in default fits, 4.8 and 1.4 times as
# many at 50 curves and 1.9 and 0.92 at 30, on warps outside and inside the
# model's family (bench/results/curvestep.md); at 10 curves 0.90 and 1.03,
# since the slowest parameter there is rarely a curve's shift or amplitude,
# and the steps cost 3-9% of the time. Below 30 curves they are what ties
# each curve's shift to its amplitudes on real sets: with them (and the
# side moves and the wider shift bound) the default fits of all six real
# sets pass at 4000/2000, three without (bench/quality/realsets.md).
curve_steps <- function(N) TRUE

# Whether each sweep ends with a joint step on every component's centre,
# ends and amplitude level, for N curves and K components: not yet by
# default (bench/compjoint.R measures them against the walk).
comp_joint <- function(N, K) FALSE

# Whether the walk's proposals are screened by its Gaussian before they are
# evaluated, for N curves and K components: not by default. The screen
# saved 10-19% of the seconds of default fits of 30 to 100 curves for 1.04
# to 1.27 times the effective draws per second of the slowest parameter
# (bench/results/screen.md), and the real sets passed their checks with it;
# but less tempered it left one chain of gait stuck, so how much it gives
# rests on how close the posterior is to a Gaussian.
mv_screen <- function(N, K) FALSE

# The bound of every curve's shift, as a fraction of the time range: shifts
# lie within +-shift_bound() times the range, and their prior is truncated
# there. 0.35 unless options(bexolt.shiftbound = ) sets another, which new
# fits take at the start and keep (`model$shiftbound`; a fit made before
# the option has a quarter, the bound until 2027-01). A quarter held the
# outer shifts of fdasrvf's toy_data, whose peaks need +-0.28, on the bound
# (bench/quality/realsets.md); on the model's own curves and smooth warps
# the new defaults moved no warp RMSE by more than 3%
# (bench/results/defaults.md). Under the weight 1 (weight = "pair", the
# model as it stands) the default stays a quarter, the model's own bound.
shift_bound <- function(weight = 2) {
  b <- getOption("bexolt.shiftbound", if (weight == 1) 0.25 else 0.35)
  if (!is.numeric(b) || length(b) != 1L || !is.finite(b) || b <= 0 || b > 1) {
    bexolt_abort("`options(bexolt.shiftbound)` must be one number in (0, 1].", "shiftbound")
  }
  as.double(b)
}

model_shift_bound <- function(model) {
  if (is.null(model$shiftbound)) 0.25 else model$shiftbound
}

# One chain's run of one model size: the only constructor of the jobs that
# run_jobs() takes. `kind` says where the chain starts:
# * "data": at the library's data-derived start, with `start` (a state of
#   K-1 components with its tuned scales) when K > 1;
# * "prior": at a state drawn from the prior on the chain's own stream, with
#   `start` giving the older components when K > 1 (see prior_state());
# * "state": at `state` with proposal `scales`.
# `label` names the chain in progress reports and verbose messages.
chain_job <- function(model, K, run, priortab, rng,
                      kind = c("data", "prior", "state"), start = NULL,
                      state = NULL, scales = NULL, label = "chain") {
  kind <- match.arg(kind)
  options <- c(run, list(amplitude = amplitude_code(model), shiftbound = model_shift_bound(model)))
  if (is.na(options$mvsteps)) options$mvsteps <- walk_steps(model$N, K)
  if (is.na(options$compmoves)) options$compmoves <- comp_moves(K)
  if (is.na(options$sortedsum)) options$sortedsum <- sorted_sums(model$N)
  if (is.na(options$curvestep)) options$curvestep <- curve_steps(model$N)
  if (is.na(options$compjoint)) options$compjoint <- comp_joint(model$N, K)
  if (is.na(options$mvscreen)) options$mvscreen <- mv_screen(model$N, K)
  from <- switch(kind,
    data = data_start(model$bumpstart, start),
    state = state_start(state, scales),
    prior = NULL
  )
  if (!is.null(from)) from <- with_heights(from, model, start)
  list(
    data = rc_data(model$time, model$y, model$N, model$T, K, model$B, model$priorsd, priortab,
      model$observed
    ),
    from = from, options = options, kind = kind, rng = rng, model = model, K = K,
    start = start, label = label
  )
}

# Runs one job on its own stream. Runs in a worker process or in the user's
# session alike; the caller restores the session's generator. `report`, when
# a function, is called on this thread as report(done) with the iterations
# finished so far. Returns the chains, the log posterior of every stored row
# and the stream's state at the end.
run_chain_job <- function(job, report = NULL) {
  assign(".Random.seed", job$rng, envir = globalenv())
  from <- job$from
  if (job$kind == "prior") {
    drawn <- prior_state(job$model, job$K, job$start)
    from <- with_heights(state_start(drawn$state, drawn$scales), job$model, job$start)
  }
  # A progress function, even one that reports nowhere, also keeps the
  # library's own progress lines off the console.
  progress <- if (is.function(report)) report else function(done) NULL
  out <- run_rc(job$data, from, job$options, progress)
  out$lposts <- NULL
  out$rng <- get(".Random.seed", envir = globalenv())
  # The chain keeps the options that shaped its draws (an extension reads
  # them); the threads and the progress interval shape none.
  out$options[c("threads", "progress")] <- NULL
  d <- job$data
  out$logpost <- do.call(logpost_rc, c(
    list(d$tobs, d$yobs, d$ncurve, d$npoint, d$ncomp, d$nbump, d$priorsd, d$priortab),
    out[c("theta", "shift", "vweight", "vbump")],
    if (!is.null(out$offset)) out[c("offset", "logscale")], job$options,
    list(observed = d$observed)
  ))
  out
}
