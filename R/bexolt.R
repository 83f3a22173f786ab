#' Fit the Bayesian time-warping model to a set of curves
#'
#' Registers curves by sampling the posterior of a time-warping model: every
#' curve has a time shift, and `ncomp` warp components deform its time axis.
#' The model is grown one component at a time: `ncomp = 3` runs the sampler
#' with one, two and three components in turn, each run continuing from the
#' previous one's best stored draw and tuned proposal scales, with histogram
#' priors for the older components built from the previous posterior (see
#' *Growing the model*).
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
#' @section Growing the model:
#' Each run after the first continues, chain by chain, from that chain's best
#' stored draw of the previous run and from its tuned proposal scales. Every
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
#' left as it was. Chain `c` runs on stream `c` of L'Ecuyer-CMRG streams
#' derived from that seed (see [parallel::nextRNGStream()]), so its draws do
#' not depend on how many processes ran the chains. Chains run in parallel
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
#' @param chains Number of independent chains.
#' @param cores Number of processes for the chains when no future plan is set
#'   (1 on Windows).
#' @param seed `NULL` or a whole number that fixes the fit without changing the
#'   session's RNG state.
#' @param verbose Print the sampler's progress and one line per run.
#' @param columns Names of the curve id, time and value columns when `y` is a
#'   data frame.
#' @return An object of class `bexolt_fit`: a list holding the data, the
#'   stored draws of every chain (`chains`, with the log posterior of every
#'   stored draw), the prior tables of the last run and the settings. Use
#'   [summary()][summary.bexolt_fit], [plot()][plot.bexolt_fit],
#'   [registered_curves()], [warp_functions()], [coda::as.mcmc.list()] or
#'   [posterior::as_draws()] on it.
#' @seealso [add_component()] to grow a fit, [simulate_curves()] for data.
#' @examples
#' fit <- bexolt(bexolt_curves, ncomp = 1, niter = 400, nburn = 200, seed = 1)
#' fit
#' summary(fit)
#' plot(fit)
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
                   chains = 1, cores = default_cores(), seed = NULL,
                   verbose = FALSE, columns = c("curve", "time", "value")) {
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
  rng <- rng_streams(chains, seed)
  fit <- NULL
  for (K in seq_len(settings$ncomp)) {
    fit <- grow_fit(
      model, fit, K, rng,
      niter = settings$niter, nburn = settings$nburn, nsweep = settings$nsweep,
      cores = cores, verbose = verbose
    )
    rng <- fit$rng
  }
  fit$call <- call
  fit
}

#' Grow a fit by one warp component
#'
#' Runs the sampler once more with one component more than `fit`, continuing
#' each chain from its best stored draw and tuned proposal scales, with
#' histogram priors for all components of `fit` built from its draws (the rule
#' is given under *Growing the model* in [bexolt()]). Without `seed`, each
#' chain continues its own random stream where `fit` left it, so
#' `add_component(bexolt(..., ncomp = 1))` gives the same fit as
#' `bexolt(..., ncomp = 2)` with the same seed.
#'
#' @param fit A `bexolt_fit` with stored draws.
#' @param niter,nburn,nsweep Settings of the new run; by default those of the
#'   last run of `fit`.
#' @param cores Number of processes for the chains when no future plan is set.
#' @param seed `NULL` to continue the chains' streams, or a whole number that
#'   starts new streams from it (the session's RNG state is left as it was).
#' @param verbose Print the sampler's progress.
#' @return A `bexolt_fit` with one more component.
#' @examples
#' fit1 <- bexolt(bexolt_curves, niter = 300, nburn = 150, seed = 2)
#' fit2 <- add_component(fit1)
#' fit2
#' @export
add_component <- function(fit, niter = fit$settings$niter,
                          nburn = fit$settings$nburn,
                          nsweep = fit$settings$nsweep,
                          cores = fit$settings$cores, seed = NULL,
                          verbose = FALSE) {
  check_fit(fit)
  model <- fit$model
  K <- fit$ncomp + 1L
  settings <- check_settings(
    model$N, model$T, K, model$B, niter, nburn, nsweep, model$priorsd
  )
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
  rng <- if (is.null(seed)) fit$rng else rng_streams(length(fit$chains), seed)
  new <- grow_fit(
    model, fit, K, rng,
    niter = settings$niter, nburn = settings$nburn, nsweep = settings$nsweep,
    cores = cores, verbose = verbose
  )
  new$call <- fit$call
  new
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

# One run with K components on every chain, growing from `prev` (NULL when
# K = 1). `rng` holds each chain's stream state.
grow_fit <- function(model, prev, K, rng, niter, nburn, nsweep, cores, verbose) {
  nchain <- length(rng)
  draws <- if (K > 1L) do.call(rbind, lapply(prev$chains, `[[`, "theta")) else NULL
  priors <- build_priors(draws, K, model$N, model$ranges)
  priortab <- priortab_vector(priors)
  data <- model[c("time", "y", "N", "T", "B", "bumpstart", "priorsd")]
  jobs <- lapply(seq_len(nchain), function(ch) {
    start <- NULL
    if (K > 1L) {
      old <- prev$chains[[ch]]
      best <- old$bestindex
      start <- list(
        theta = old$theta[best, ], shift = old$shift[best, ],
        vweight = old$vweight[best, ], scale = old$tunedscale
      )
    }
    list(
      data = data, K = K, niter = niter, nburn = nburn, nsweep = nsweep,
      priortab = priortab, start = start, rng = rng[[ch]], verbose = verbose
    )
  })
  if (verbose) {
    message(sprintf(
      "bexolt: %d component%s, %d chain%s of %s iterations",
      K, if (K > 1L) "s" else "", nchain, if (nchain > 1L) "s" else "",
      format(niter)
    ))
  }
  res <- run_jobs(jobs, cores)
  run <- list(ncomp = K, niter = niter, nburn = nburn, nsweep = nsweep)
  new_bexolt_fit(
    model = model,
    ncomp = K,
    chains = lapply(res, function(r) r[setdiff(names(r), "rng")]),
    rng = lapply(res, `[[`, "rng"),
    priors = priors,
    settings = list(niter = niter, nburn = nburn, nsweep = nsweep, cores = cores),
    runs = c(if (!is.null(prev)) prev$runs, list(run))
  )
}

new_bexolt_fit <- function(model, ncomp, chains, rng, priors, settings, runs,
                           call = NULL) {
  structure(
    list(
      model = model, ncomp = ncomp, chains = chains, rng = rng,
      priors = priors, settings = settings, runs = runs, call = call
    ),
    class = "bexolt_fit"
  )
}

# Stored draws per chain.
ndraws <- function(fit) nrow(fit$chains[[1L]]$theta)
