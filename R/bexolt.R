#' Fit the Bayesian time-warping model to a set of curves
#'
#' Registers curves by sampling the posterior of a time-warping model: every
#' curve has a time shift, and `ncomp` warp components deform its time axis.
#' By default each run first explores: several short chains start from
#' states drawn from the prior (and one from the data), and the production
#' chains continue from the best states they found (see *Fitting strategy*).
#' The model is grown one component at a time: `ncomp = 3` runs the sampler
#' with one, two and three components in turn, each run starting from the
#' previous one's best stored draws, with histogram priors for the older
#' components built from the previous posterior (see *Growing the model*).
#'
#' @section The model:
#' Curve \eqn{j} observed at times \eqn{t} is compared with the others at its
#' warped times \eqn{w_j(t)}: the time is shifted by \eqn{s_j} and then moved
#' by each warp component in turn. A component has a centre, a left end and a
#' right end shared by all curves and one amplitude in \[-1, 1\] per curve;
#' amplitudes and shifts sum to zero over the curves, so the last curve's are
#' derived. Every ordered pair of curves is compared at the first curve's
#' warped times under Gaussian noise with standard deviation `sigma`, plus a
#' time-varying term made of `nbump` variance bumps and their weights. As a
#' curve's observed values are compared with another curve's interpolated
#' (and also noisy) values, `sigma` is the noise of that difference, about
#' \eqn{\sqrt{2}} times the noise of a single curve. The time and value
#' ranges that bound the parameters come from the first \eqn{N-1} curves.
#'
#' @section Fitting strategy:
#' A chain of this sampler stays for a very long time in the mode it first
#' falls into, and the posterior can hold, beside the mode of the true
#' registration, modes in which a curve's amplitude has the wrong sign and a
#' larger noise level absorbs the misfit. One chain from one start therefore
#' often ends confidently in the wrong place. So by default every run goes in
#' two phases:
#' 1. Exploration: `explore$chains` chains (8) of `explore$niter` iterations
#'    (a quarter of `niter`), of which `explore$nburn` (half) adapt the
#'    proposal scales. The first starts from the sampler's data-derived
#'    start, the others from states drawn from the prior: shifts and
#'    amplitudes from their truncated normal priors (amplitudes drawn again
#'    until the last curve's lies in \[-1, 1\]), the component's left end,
#'    centre and right end as three ordered uniform draws over the range it
#'    may take, the noise level and bump weights log-uniform between a
#'    fiftieth and a fifth of the value range. When the model grows, only
#'    the newest component is drawn; the rest of each start is the best draw
#'    of one of the previous run's chains, taken in turn.
#' 2. Production: the exploration chains are ranked by their best log
#'    posterior. Those within 15 units of the best hold states of the top
#'    mode, and the `chains` production chains continue from their best
#'    draws, best first (recycled when there are fewer), with the proposal
#'    scales the exploration tuned; they run `niter` iterations with `nburn`
#'    of burn-in, during which the scales adapt again.
#'
#' The fit records which exploration chain won and the best log posterior
#' of every exploration chain (`explore`, one entry per model size), and
#' [print()][print.bexolt_fit] shows them. With the defaults the exploration
#' costs half as many iterations as 4 production chains.
#' What exploration cannot change is where the posterior puts its mass. The
#' log-likelihood is an average over all pairs of curves, so it weighs as
#' much for 30 curves as for 2 while the parameters grow in number; with
#' many curves the posterior mass lies at a larger noise level, away from the
#' true registration, and chains started at the true parameters leave them
#' too (see the benchmark in `bench/quality`).
#' `explore = FALSE` runs plain chains instead: each starts at the sampler's
#' data-derived start (or, when the model grows, at its own best draw of the
#' previous run) and runs `niter` iterations.
#'
#' Whatever the strategy, the fit is checked before it is returned (see
#' [convergence()]), with a warning of class `bexolt_convergence_warning`
#' when it fails: when the best log posteriors of the chains differ by more
#' than 15 units, or when the split R-hat of any parameter exceeds 1.05.
#' The threshold of 15 separates the two things that make chains' bests
#' differ. Chains in the same mode differ by chance, because the posterior
#' is wide and the best of a few thousand draws lies well below its peak by
#' a varying amount: in the registration benchmark (`bench/quality`), four
#' chains started together at the true parameters ended with bests up to 14
#' units apart, nine times in ten within 12. Chains in different modes differ
#' by more: the wrong modes described above lie 20 to 50 units below the
#' right one. A mode 15 units lower has, for the same spread, about
#' \eqn{e^{-15}} of the other's probability, so chains that stay in it
#' describe a part of the posterior that hardly counts.
#'
#' @section Growing the model:
#' Each run after the first continues from the previous run's best stored
#' draws and tuned proposal scales: plain chains each from its own, the
#' exploration chains from those of the previous chains in turn. Every
#' element of an older component (centre, ends, stored amplitudes) gets a
#' 14-bin histogram prior from the previous run's draws of it, all chains
#' pooled: the range of the draws widened on each side by 10% of their span
#' (at least a hundredth of the time range, or 0.01 for amplitudes) and
#' clipped to what the element may take (\[tmin - 0.1 trange, tmax + 0.1
#' trange\] for times, \[-1, 1\] for amplitudes), cut into 14 equal bins whose
#' heights are the density of the draws mixed with 5% of a uniform density,
#' so that no bin is a hard wall. The sampler keeps each older element inside
#' its histogram's range. The newest component carries no prior on its centre
#' and ends.
#'
#' @section Random numbers and chains:
#' The sampler draws from R's random number generator, so a fit depends only
#' on R's RNG state: `set.seed(1); bexolt(...)` twice gives identical fits.
#' With `seed`, the fit is fixed by it and the RNG state of the session is
#' left as it was. Production chain `c` runs on stream `c` of L'Ecuyer-CMRG
#' streams derived from that seed (see [parallel::nextRNGStream()]) and
#' exploration chain `e` on stream `chains + e`, so the draws do not depend on
#' how many processes ran the chains. Chains run in parallel
#' through the user's [future][future::plan] plan when one other than
#' sequential is set (needs future.apply), otherwise in `cores` forked
#' processes ([parallel::mclapply()]).
#'
#' @param y The curves: a numeric matrix with one column per curve and one row
#'   per time point, a long data frame with one row per observation (columns
#'   named by `columns`, rows of a curve in time order), or a list with
#'   elements `y` and `time` such as [simulate_curves()] returns.
#' @param time The observation times when `y` is a matrix: a vector with one
#'   time per row, shared by all curves, or a matrix of the same dimensions as
#'   `y`. Times must increase strictly within each curve. `NULL` uses
#'   `1, ..., nrow(y)`.
#' @param ncomp Number of warp components, at least 1.
#' @param nbump Number of variance bumps, at least 0. Taken from `bumpstart`
#'   when only that is given.
#' @param niter Number of sampler iterations of each run.
#' @param nburn Burn-in iterations of each run: proposal scales adapt before
#'   it, and draws are stored after it. `nburn >= niter` stores nothing.
#' @param nsweep Sweeps through all updates per iteration.
#' @param priorsd Prior spread: the standard deviation of the amplitude prior
#'   and the factor that scales the shift prior (shift sd = `priorsd` times a
#'   quarter of the time range).
#' @param bumpstart Starting variance bumps: a matrix with one row per bump and
#'   columns left end, centre and right end (or a vector of such triples).
#'   The points, taken in order, must increase by at least a hundredth of the
#'   time range, from `tmin - trange/100` to `tmax + 0.11 trange`. The default
#'   spreads `nbump` bumps evenly over the time range.
#' @param chains Number of production chains.
#' @param explore The exploration before the production chains: `TRUE` for
#'   the defaults, a list with any of `chains` (number of exploration chains,
#'   8), `niter` (iterations of each, a quarter of `niter`) and `nburn`
#'   (their burn-in, half their `niter`), or `FALSE` for plain chains (see
#'   *Fitting strategy*).
#' @param cores Number of processes for the chains when no future plan is set
#'   (1 on Windows).
#' @param seed `NULL` or a whole number that fixes the fit without changing the
#'   session's RNG state.
#' @param verbose Print the sampler's progress and one line per run.
#' @param columns Names of the curve id, time and value columns when `y` is a
#'   data frame.
#' @return An object of class `bexolt_fit`: a list holding the data, the
#'   stored draws of every production chain (`chains`, with the log posterior
#'   of every stored draw and `bestindex`, the row of the highest), the prior
#'   tables of the last run, the settings, the `strategy` (`"explore"` or
#'   `"plain"`) and, for the default strategy, `explore`: one record per
#'   model size with `logpost` (the best log posterior of every exploration
#'   chain), `start` (`"data"` or `"prior"`), `winner` (the exploration chain
#'   with the highest), `best` (its best state) and `sources` (the
#'   exploration chain each production chain continued from). Use
#'   [summary()][summary.bexolt_fit], [plot()][plot.bexolt_fit],
#'   [registered_curves()], [warp_functions()], [coda::as.mcmc.list()] or
#'   [posterior::as_draws()] on it.
#' @seealso [add_component()] to grow a fit, [extend_fit()] to run its chains
#'   longer, [convergence()] for the checks, [simulate_curves()] for data.
#' @examples
#' fit <- bexolt(bexolt_curves, ncomp = 1, niter = 400, nburn = 200, seed = 1)
#' fit
#' summary(fit)
#' plot(fit)
#' fit$explore[[1]]$logpost   # the modes the exploration found
#'
#' # Plain chains, without exploration.
#' plain <- bexolt(bexolt_curves, niter = 400, nburn = 200, explore = FALSE,
#'   seed = 1)
#'
#' # The same curves as a long data frame.
#' long <- data.frame(
#'   curve = rep(seq_len(ncol(bexolt_curves$y)), each = nrow(bexolt_curves$y)),
#'   time = as.vector(bexolt_curves$time),
#'   value = as.vector(bexolt_curves$y)
#' )
#' fit2 <- bexolt(long, niter = 400, nburn = 200, seed = 1)
#' @export
bexolt <- function(y, time = NULL, ncomp = 1, nbump = 0, niter = 2000,
                   nburn = 1000, nsweep = 1, priorsd = 0.5, bumpstart = NULL,
                   chains = 4, explore = TRUE, cores = default_cores(),
                   seed = NULL, verbose = FALSE,
                   columns = c("curve", "time", "value")) {
  call <- match.call()
  curves <- as_curves(y, time, columns)
  N <- ncol(curves$y)
  T <- nrow(curves$y)
  nbump_given <- !missing(nbump)
  if (!nbump_given && is.numeric(bumpstart)) {
    nbump <- length(bumpstart) %/% 3L
  }
  settings <- check_settings(N, T, ncomp, nbump, niter, nburn, nsweep, priorsd)
  chains <- check_count(chains, "chains", min = 1, max = 1e4)
  explore <- explore_settings(explore, settings$niter)
  cores <- check_count(cores, "cores", min = 1, max = 1e4)
  seed <- check_seed(seed)
  check_flag(verbose, "verbose")
  ranges <- data_ranges(curves$time, curves$y)
  bumps <- check_bumps(bumpstart, settings$nbump, ranges$tmin, ranges$tmax, nbump_given)
  check_stored(settings$niter, settings$nburn, settings$ncomp)

  model <- list(
    time = curves$time, y = curves$y, names = curves$names, N = N, T = T,
    B = settings$nbump, bumpstart = bumps, priorsd = settings$priorsd,
    ranges = ranges
  )
  check_start(model)
  streams <- split_streams(chains, explore, seed)
  run <- c(settings[c("niter", "nburn", "nsweep")], list(cores = cores))
  fit <- NULL
  for (K in seq_len(settings$ncomp)) {
    fit <- grow_fit(model, fit, K, streams, run, explore, verbose)
    streams <- list(chains = fit$rng, explore = fit$explore_rng)
  }
  fit$call <- call
  warn_convergence(fit)
  fit
}

# Streams for `nchain` production chains (streams 1 to nchain) and, with an
# exploration, its chains (the streams after them).
split_streams <- function(nchain, explore, seed) {
  nexplore <- if (is.null(explore)) 0L else explore$chains
  s <- rng_streams(nchain + nexplore, seed)
  list(chains = s[seq_len(nchain)], explore = s[nchain + seq_len(nexplore)])
}

#' Grow a fit by one warp component
#'
#' Runs the sampler once more with one component more than `fit`, with
#' histogram priors for all components of `fit` built from its draws (the rule
#' is given under *Growing the model* in [bexolt()]). With the default
#' strategy, exploration chains start from the best draws of `fit`'s chains
#' with the new component drawn from its prior, and the production chains
#' continue from the best of them; with plain chains, each chain continues
#' from its own best draw and tuned proposal scales. Without `seed`, each
#' chain continues its own random stream where `fit` left it, so
#' `add_component(bexolt(..., ncomp = 1))` gives the same fit as
#' `bexolt(..., ncomp = 2)` with the same seed.
#'
#' @param fit A `bexolt_fit` with stored draws.
#' @param niter,nburn,nsweep Settings of the new run; by default those of the
#'   last run of `fit`.
#' @param explore The exploration of the new run, as in [bexolt()]; by default
#'   that of `fit` (`FALSE` when `fit` ran plain chains).
#' @param cores Number of processes for the chains when no future plan is set.
#' @param seed `NULL` to continue the chains' streams, or a whole number that
#'   starts new streams from it (the session's RNG state is left as it was).
#' @param verbose Print the sampler's progress.
#' @return A `bexolt_fit` with one more component.
#' @examples
#' fit1 <- bexolt(bexolt_curves, niter = 300, nburn = 150, chains = 2, seed = 2)
#' fit2 <- add_component(fit1)
#' fit2
#' @export
add_component <- function(fit, niter = fit$settings$niter,
                          nburn = fit$settings$nburn,
                          nsweep = fit$settings$nsweep,
                          explore = fit_explore(fit),
                          cores = fit$settings$cores, seed = NULL,
                          verbose = FALSE) {
  check_fit(fit)
  model <- fit$model
  K <- fit$ncomp + 1L
  settings <- check_settings(
    model$N, model$T, K, model$B, niter, nburn, nsweep, model$priorsd
  )
  explore <- explore_settings(explore, settings$niter)
  cores <- check_count(cores, "cores", min = 1, max = 1e4)
  seed <- check_seed(seed)
  check_flag(verbose, "verbose")
  if (ndraws(fit) == 0L) {
    bexolt_abort(
      "`fit` must hold stored draws to grow from; it has none (its `nburn` >= `niter`).",
      "fit"
    )
  }
  check_stored(settings$niter, settings$nburn, 1L)
  nchain <- length(fit$chains)
  nexplore <- if (is.null(explore)) 0L else explore$chains
  streams <- list(chains = fit$rng, explore = fit$explore_rng)
  if (!is.null(seed) || length(streams$explore) != nexplore) {
    fresh <- split_streams(nchain, explore, seed)
    streams$explore <- fresh$explore
    if (!is.null(seed)) streams$chains <- fresh$chains
  }
  run <- c(settings[c("niter", "nburn", "nsweep")], list(cores = cores))
  new <- grow_fit(model, fit, K, streams, run, explore, verbose)
  new$call <- fit$call
  warn_convergence(new)
  new
}

# The exploration settings a fit ran with, or FALSE for plain chains.
fit_explore <- function(fit) {
  if (is.null(fit$settings$explore)) FALSE else fit$settings$explore
}

check_stored <- function(niter, nburn, ncomp) {
  if (nburn < niter) {
    return(invisible(TRUE))
  }
  if (ncomp > 1L) {
    bexolt_abort(
      sprintf(
        paste0(
          "`nburn` must be less than `niter` when `ncomp` > 1: each run grows from the ",
          "draws of the one before, and with `nburn` = %s and `niter` = %s none are stored."
        ),
        format(nburn), format(niter)
      ),
      "nburn"
    )
  }
  bexolt_warn(
    sprintf(
      "`nburn` (%s) is not less than `niter` (%s): no draws will be stored.",
      format(nburn), format(niter)
    ),
    "nburn"
  )
}

# One run with K components, growing from `prev` (NULL when K = 1).
# `streams` holds the stream states of the production chains and of the
# exploration chains; `run` the settings niter, nburn, nsweep and cores;
# `explore` the exploration settings, NULL for plain chains.
grow_fit <- function(model, prev, K, streams, run, explore, verbose) {
  nchain <- length(streams$chains)
  draws <- if (K > 1L) do.call(rbind, lapply(prev$chains, `[[`, "theta")) else NULL
  priors <- build_priors(draws, K, model$N, model$ranges)
  priortab <- priortab_vector(priors)
  data <- model[c("time", "y", "N", "T", "B", "bumpstart", "priorsd")]
  say <- function(what, n, iter) {
    if (verbose) {
      message(sprintf(
        "bexolt: %d component%s, %s%d chain%s of %s iterations",
        K, if (K > 1L) "s" else "", what, n, if (n > 1L) "s" else "", format(iter)
      ))
    }
  }
  record <- NULL
  explore_rng <- NULL
  if (is.null(explore)) {
    jobs <- lapply(seq_len(nchain), function(ch) {
      start <- NULL
      if (K > 1L) {
        old <- prev$chains[[ch]]
        start <- chain_state(old, best_row(old))
      }
      list(
        data = data, K = K, niter = run$niter, nburn = run$nburn,
        nsweep = run$nsweep, priortab = priortab, start = start,
        rng = streams$chains[[ch]], verbose = verbose, kind = "data"
      )
    })
  } else {
    say("exploration: ", explore$chains, explore$niter)
    ejobs <- explore_jobs(
      model, prev, K, streams$explore,
      c(explore[c("niter", "nburn")], list(nsweep = run$nsweep)), priortab, verbose
    )
    explored <- run_jobs(ejobs, run$cores)
    explore_rng <- lapply(explored, `[[`, "rng")
    best <- vapply(explored, function(ch) max(ch$logpost), numeric(1))
    sources <- production_sources(best, nchain)
    record <- explore_record(K, explored, sources)
    if (verbose) {
      message(sprintf(
        "bexolt: exploration chain %d won (best log posterior %s)",
        record$winner, format(max(best), digits = 6)
      ))
    }
    jobs <- production_jobs(
      model, K, explored, sources, streams$chains, run, priortab, verbose
    )
  }
  say(if (is.null(explore)) "" else "production: ", nchain, run$niter)
  res <- run_jobs(jobs, run$cores)
  chains <- lapply(res, function(r) {
    ch <- r[setdiff(names(r), "rng")]
    ch$bestindex <- if (length(ch$logpost) > 0L) best_row(ch) else 1L
    ch
  })
  new_bexolt_fit(
    model = model,
    ncomp = K,
    chains = chains,
    rng = lapply(res, `[[`, "rng"),
    priors = priors,
    settings = c(run, list(explore = explore)),
    runs = c(if (!is.null(prev)) prev$runs, list(list(
      ncomp = K, niter = run$niter, nburn = run$nburn, nsweep = run$nsweep,
      explore = explore
    ))),
    explore = c(if (!is.null(prev)) prev$explore, if (!is.null(record)) list(record)),
    explore_rng = explore_rng
  )
}

new_bexolt_fit <- function(model, ncomp, chains, rng, priors, settings, runs,
                           explore = NULL, explore_rng = NULL, call = NULL) {
  structure(
    list(
      model = model, ncomp = ncomp, chains = chains, rng = rng,
      priors = priors, settings = settings, runs = runs,
      strategy = if (is.null(settings$explore)) "plain" else "explore",
      explore = explore, explore_rng = explore_rng, call = call
    ),
    class = "bexolt_fit"
  )
}

# Stored draws per chain.
ndraws <- function(fit) nrow(fit$chains[[1L]]$theta)
