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
# Every element is an argument of the compiled-code wrappers (interface_rc(),
# continue_rc()) by the same name, which chain_job() passes on as it is, so a
# new per-chain setting is added here (and checked in check_run_args()) and
# nowhere else.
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
# comp_moves()).
run_settings <- function(niter, nburn, nsweep, weight = 1, threads = 1L,
                         adaptshift = weight != 1, mvsteps = 0L,
                         mvonly = FALSE, exactq = weight != 1,
                         freeolder = is.na(mvsteps) || mvsteps > 0L,
                         compmoves = if (isTRUE(freeolder)) NA else 0L,
                         logprior = weight != 1,
                         exactsum = weight != 1) {
  list(
    niter = niter, nburn = nburn, nsweep = nsweep, weight = weight, threads = threads,
    adaptshift = adaptshift, mvsteps = as.integer(mvsteps), mvonly = isTRUE(mvonly),
    exactq = isTRUE(exactq), freeolder = isTRUE(freeolder), compmoves = as.integer(compmoves),
    logprior = logprior, exactsum = exactsum
  )
}

# Random-walk proposals per sweep for N curves and K components: 36 from 25
# curves; below that 24 for one component and 12 for two or more. Each
# proposal costs
# one evaluation of every pair, and a sweep of the single-site blocks about
# 12 (its one-curve steps cost 4/N of one each). bench/mixing (fifth round)
# compares the choices side by side: with one component 24 gave 1.6 times
# the smallest ESS per second of 12 on 6 and 10 curves and 1.2 times on the
# 54 Berkeley girls, and 36 gave 1.4-1.7 times on 30 curves and 1.3 times on
# the girls; with two components on 10 curves 24 gained nothing (0.5-1.9
# times), since the slowest elements there are the components' centres and
# ends, which the walk moves no faster with more proposals. On 30 curves
# with two components (sixth round) 36 gave 1.6-1.7 times the smallest ESS
# of 12 at the default length, in 1.2-1.8 times the time, and R-hat 1.009
# against 1.015-1.016. The walk alone mixes worse than beside the
# single-site blocks (the girls: 15 times).
walk_steps <- function(N, K) {
  if (N >= 25L) 36L else if (K >= 2L) 12L else 24L
}

# The moves of whole components for K components (the entries' code): with
# two or more, each side is resized and each component relocated as well
# (3), else neither (1); with three or more, the slides too (4).
# bench/mixing (sixth round) compares them side by side. With two
# components on 6 and 10 curves (eight fits) they gave 1.7 times the
# smallest ESS of the three moves alone (geometric mean; 0.7-5.0 times)
# and 1.45 times its rate per second, and seven fits of eight passed
# every check against three; with three components they brought
# R-hat from 1.12-1.14 to 1.01-1.02. The relocation is what lets a
# component the curves hardly need cross the whole range (the README's
# two-component fit of one-component curves: R-hat 1.011 on its centre
# with the resizing alone, 1.005 with both). With one component the
# resizing cost 16-32% of the smallest ESS in three fits. With three or
# more components the centre also slides with each end (4): on three-
# component curves (seventh round, four seeds) the slowest parameter, the
# first component's centre, left its usual place for a second region,
# centre and left end moved together with the right end still, in rare
# excursions that set its ESS; the slides gave 1.8 times the smallest ESS
# (geometric mean; 0.7-6.3 times), 1.6 times its rate per second, and a
# worst R-hat of 1.015 against 1.046. With two components they cost more
# than they gave (six fits of eight passed against seven, and 0.4 times
# the smallest ESS on one set), so two components keep 3.
comp_moves <- function(K) {
  if (K >= 3L) 4L else if (K >= 2L) 3L else 1L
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
  args <- c(
    list(
      tobs = model$time, yobs = model$y, N = model$N, T = model$T, K = K,
      B = model$B, priorsd = model$priorsd, priortab = priortab
    ),
    run,
    list(amplitude = amplitude_code(model))
  )
  if (is.na(args$mvsteps)) args$mvsteps <- walk_steps(model$N, K)
  if (is.na(args$compmoves)) args$compmoves <- comp_moves(K)
  if (kind == "data") {
    args$bumpstart <- model$bumpstart
    args$start <- start
  } else if (kind == "state") {
    args$state <- state
    args$scales <- scales
  }
  list(
    args = args, kind = kind, rng = rng, model = model, start = start,
    label = label
  )
}

# Runs one job on its own stream. Runs in a worker process or in the user's
# session alike; the caller restores the session's generator. `report`, when
# a function, is called on this thread as report(done) with the iterations
# finished so far. Returns the chains, the log posterior of every stored row
# and the stream's state at the end.
run_chain_job <- function(job, report = NULL) {
  assign(".Random.seed", job$rng, envir = globalenv())
  args <- job$args
  if (job$kind == "prior") {
    drawn <- prior_state(job$model, args$K, job$start)
    args$state <- drawn$state
    args$scales <- drawn$scales
  }
  entry <- if (job$kind == "data") interface_rc else continue_rc
  # A progress function, even one that reports nowhere, also keeps the
  # library's own progress lines off the console.
  args$progress <- if (is.function(report)) report else function(done) NULL
  out <- do.call(entry, args)
  out$rng <- get(".Random.seed", envir = globalenv())
  scored <- c("tobs", "yobs", "N", "T", "K", "B", "priorsd", "priortab", "weight", "amplitude",
    "logprior", "exactsum")
  out$logpost <- do.call(logpost_rc, c(
    args[intersect(scored, names(args))],
    out[c("theta", "shift", "vweight", "vbump")]
  ))
  out
}
