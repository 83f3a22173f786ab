#' Fit the Bayesian time-warping model to a set of curves
#'
#' Registers curves by sampling the posterior of a time-warping model: every
#' curve has a time shift, and `ncomp` warp components deform its time axis.
#' By default each run first explores with short chains from several starts,
#' and the production chains continue from the best states they found (see
#' *Fitting strategy*). The model is grown one component at a time:
#' `ncomp = 3` runs the sampler with one, two and three components in turn,
#' each run starting from the previous one's best stored draws (see *Growing
#' the model*). `vignette("fitting", package = "bexolt")` gives the account
#' of the strategy, the weight and the moves behind the defaults, with what
#' the benchmarks measured.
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
#' Each component's map is increasing, but its closed form loses that order
#' where its amplitude times its narrower half-width is below about
#' \eqn{10^{-7}} of the other half-width; a state whose warped times then
#' decrease is outside the support.
#' With `amplitude = "offset"` each pair comparison integrates a constant
#' difference in height out of its likelihood, exactly, so that adding a
#' constant to any curve leaves the fit unchanged.
#'
#' With `amplitude = "scale"` every curve \eqn{i} has an offset
#' \eqn{\alpha_i} and a log scale \eqn{\lambda_i}, sampled with the warp,
#' and enters every pair as \eqn{(y_i - \alpha_i) / e^{\lambda_i}}; linear
#' interpolation commutes with that map, so the other curve's interpolant is
#' transformed alike. Offsets and log scales each sum to zero over the
#' curves (the last curve's are derived). Priors on the free ones:
#' \eqn{\alpha_i \sim N(0, (y_{max} - y_{min})^2)}, weak against the value
#' range, and \eqn{\lambda_i \sim N(0, 0.5^2)}, which keeps a curve within
#' about \eqn{e^{\pm 1}} of the typical height; proposals stay within 10
#' value ranges and within \eqn{\pm 4}. The change of scale has a Jacobian,
#' \eqn{e^{-\lambda_r}} per point of the reference curve \eqn{r}: with each
#' curve the reference of \eqn{N-1} of the \eqn{N(N-1)} pairs it adds
#' \eqn{-(T/N) \sum_r \lambda_r} to the pair-average log-likelihood, which
#' is zero under the sum-to-zero constraint. Each sweep ends with one step on
#' \eqn{\alpha_i}, then on \eqn{\lambda_i}, for every free curve, each with
#' its own adaptive proposal scale; the multivariate walk covers them too.
#' The draws hold `offset[i]` (in the values' units) and `logscale[i]`.
#' `sigma` is then the noise of the transformed values. Plots and templates
#' show the raw values, warped only. A sweep costs \eqn{4(N-1)} more
#' evaluations of one curve's pairs than with `"none"`.
#'
#' @section Fitting strategy:
#' A chain of this sampler stays for a very long time in the mode it first
#' falls into, and the posterior can hold wrong modes beside the right one.
#' So by default every run goes in two phases:
#' 1. Exploration: `explore$chains` chains (8) of `explore$niter` iterations
#'    (with the default lengths 1000 for one component and 2000 for two or
#'    more, so two components explore for 2000 of their 16000; a quarter of
#'    `niter` when `niter` is given), of which `explore$nburn` (half) adapt the
#'    proposal scales. The first chains start from pre-aligned states (the
#'    curves aligned to their mean by shifts, then with the newest component
#'    placed where they still disagree most; `explore$align`), the next from
#'    the sampler's data-derived start, the others from states drawn from
#'    the prior. When the model grows, only the newest component is drawn.
#' 2. Production: the `chains` production chains continue from the best
#'    draws of the exploration chains within 15 log-posterior units of the
#'    best (5 with the random walk of *Sampler moves*), best first, with the
#'    proposal scales the exploration tuned, and run `niter` iterations with
#'    `nburn` of burn-in.
#'
#' With the walk, chains with misfitting curves are also run from states
#' with those curves moved, and the production runs again, once, when its
#' chains sit in different modes or hold their components in different
#' orders. The fit records every exploration (`explore`, one entry per model
#' size), and [print()][print.bexolt_fit] shows it. `explore = FALSE` runs
#' plain chains instead: each starts at the sampler's data-derived start
#' (or, when the model grows, at its own best draw of the previous run).
#'
#' Whatever the strategy, the fit is checked before it is returned (see
#' [convergence()]), with a warning of class `bexolt_convergence_warning`
#' when it fails: when the best log posteriors of the chains differ by more
#' than 15 units, or when a parameter's rank-normalised split R-hat exceeds
#' 1.01 or its bulk or tail effective sample size is below 100 per chain.
#' Curves that fit far worse than the others ([curve_misfit()]) are named
#' in a warning of class `bexolt_misfit_warning`.
#'
#' @section Scale of the values:
#' The sampler's priors are not all scale-free, so `bexolt()` divides the
#' values by their scale, the standard deviation of all values of all
#' curves (`fit$model$scale`), before the sampler sees them; fits of `y` and
#' of `y * 10^k` give the same registration. Every value the fit reports is
#' in the units of `y` again: `sigma` and the bump weights in the draws and
#' summaries, the registered curves, the template and the plots;
#' `fit$model$values` holds the values as given. The log posterior
#' (`logpost`, the ranking of the exploration, the best log posterior that
#' [print()][print.bexolt_fit] shows) is that of the scaled values, so it too
#' is the same for `y` and `y * 10^k`; it differs from the log posterior of
#' the values in their own units by a constant. The states in `fit$chains`
#' and `fit$explore` are the sampler's own, with the noise level and bump
#' weights in scaled units. [add_component()] and [extend_fit()] keep the
#' fit's scale.
#'
#' @section Likelihood weight:
#' The model's log-likelihood is the average of the N(N-1) pairwise
#' comparisons, which from about 30 curves lets the priors outweigh the
#' data. Each observation enters 2(N-1) of the pairs, so the weight w = N/2
#' (`weight = "curve"`, the default) counts every observation once.
#' `weight = "pair"` (w = 1) fits the posterior of the model as it stands,
#' the chains of the library's `interfaceRC`. The priors are never
#' weighted. Under a weight other than 1 each shift's proposal scale adapts
#' during burn-in as the other scales do; under `"pair"` it stays fixed.
#' The log posteriors the fit reports are those of the weighted posterior.
#'
#' @section Sampler moves:
#' Under a likelihood weight other than 1 each sweep of the library's
#' single-site updates is followed by proposals of an adaptive multivariate
#' random walk over every warp parameter, the free shifts and log sigma at
#' once (36 from 25 curves, and below that 24 with one component and 12
#' with two or more), and by moves of whole components: each is translated,
#' widened and has its amplitudes scaled, and each side is resized; with two
#' or more each component is also relocated; with three or more each centre
#' also slides with each end. Each sweep also ends with one joint step on
#' every curve's shift and amplitudes (with `amplitude =
#' "scale"` also its offset and log scale), whose covariance is
#' learned from that curve's own burn-in: on warps that move the whole time
#' range a curve's shift and amplitude are strongly correlated, and
#' single-site steps cross that ridge slowly. The production chains of the
#' default strategy also hop curves between two states of their own: for
#' each curve (at most sixteen) whose best fit against the mean of the other
#' curves, from one of the chains' starts, lies far from where that start has
#' it (a shift 5% of the time range away, or an amplitude 0.25 away) and fits
#' far better (under 0.8 times its misfit), each sweep after burn-in
#' proposes that change of its shift and amplitudes once, forward or in
#' reverse and its length spread by a quarter, with every other curve moved
#' by minus 1/(N-1) of it, so that the sums to zero hold. The posterior
#' ratio decides. (Proposed during burn-in, the hops' long moves entered the
#' covariances the walk and the curve steps learn there, and on gait, where
#' the hops travel broad directions, a fit then failed its checks.) On the
#' Berkeley boys one boy's amplitude holds a second state at its bound,
#' which the steps cross only rarely, so that the chains disagreed; with
#' the hops they cross between the two. [print()][print.bexolt_fit] names
#' the curves that hop, and `options(bexolt.curvehop = FALSE)` turns the
#' hops off. The walk's covariance and scale
#' and those of the curve steps adapt during burn-in and then freeze. Every truncated-normal proposal is corrected by
#' the density it is drawn from. The adaptation state is stored in the fit
#' and carried by [extend_fit()] and, for the shifts, by [add_component()].
#' `walk = FALSE` runs the single-site updates alone.
#'
#' @section Progress:
#' With `progress = TRUE` the fit reports the iterations done through
#' [progressr][progressr::progressor]: one count over every chain of every
#' run of the call, with the total, and each report names its run and chain,
#' as in "K = 2, production chain 3 of 4: 1500 of 2000 iterations". The
#' reports reach the session from forked processes and from any future plan.
#' They show through progressr's global handlers when those are on
#' (`progressr::handlers(global = TRUE)`), otherwise through
#' [progressr::with_progress()] with the handlers of
#' [progressr::handlers()], once the fit has run for
#' `getOption("progressr.enable_after", 3)` seconds. Interrupting the fit,
#' or a time limit ([setTimeLimit()]) that ends it, stops its chains and
#' their processes: forked processes are ended, and under a future plan the
#' worker of each unfinished chain is interrupted, so that its chain stops
#' at the sampler's next check and the worker is free for the next fit.
#'
#' In a script (where `progress` is `FALSE` by default), a fit that is
#' expected to take over about 30 seconds says so when it starts and then
#' writes plain lines as messages: each run and chain as `verbose` does, and
#' the share of the iterations done with the time left, every ten seconds or
#' so. The estimate comes from the numbers of curves, points, components,
#' iterations, sweeps, chains, cores and threads. `progress = FALSE` given
#' explicitly, or `options(bexolt.progress = FALSE)`, keeps them off.
#'
#' @section Growing the model:
#' Each run after the first continues from the previous run's best stored
#' draws and tuned proposal scales: plain chains each from its own, the
#' exploration chains from those of the previous chains in turn. With the
#' random walk the older components carry the model's own prior, so that a
#' component placed badly by a smaller fit can leave its place; without it
#' (`weight = "pair"` or `walk = FALSE`) every element of an older component
#' gets a 14-bin histogram prior built from the previous run's draws of it,
#' inside whose range the sampler keeps it. The newest component carries no
#' prior on its centre and ends.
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
#' sequential is set (needs future.apply), otherwise in up to `cores` forked
#' processes at a time ([parallel::mcparallel()]); when `cores` is all the
#' session has and the chains do not fill whole rounds (4 chains on 3 cores),
#' the last round's chains start with the first, so that no core idles.
#'
#' @param y The curves: a numeric matrix with one column per curve and one row
#'   per time point, a long data frame with one row per observation (columns
#'   named by `columns`; rows are sorted by time within each curve), or a list
#'   with elements `y` and `time` such as [simulate_curves()] returns. A
#'   matrix whose orientation looks wrong (more curves than points, or a
#'   `time` that fits the columns rather than the rows) is refused with a
#'   message saying so.
#' @param time The observation times when `y` is a matrix: a vector with one
#'   time per row, shared by all curves, or a matrix of the same dimensions as
#'   `y`. Times must increase strictly within each curve. `NULL` uses
#'   `1, ..., nrow(y)`.
#' @param ncomp Number of warp components, at least 1, or `"auto"`: grow the
#'   model from one component while the next one pays by the criterion of
#'   [compare_fits()] (`bic`; the option `bexolt.ncomp_criterion` chooses
#'   `"waic"`), at most to four components. The fit is the last one that
#'   paid, and records what was tried and why the growth stopped in
#'   `ncomp_search` (the table of [compare_fits()] and a sentence).
#' @param nbump Number of variance bumps, at least 0. Taken from `bumpstart`
#'   when only that is given.
#' @param niter Number of sampler iterations of each run. By default 4000
#'   for one component (8000 from 30 curves on), 16000 for two and 24000
#'   for three or more: chains of several components, and of many curves,
#'   need longer to mix (see
#'   `vignette("fitting", package = "bexolt")`). When neither
#'   `niter` nor `nburn` is given, each model size runs its own default, so
#'   `ncomp = 2` (or `"auto"`) runs one component for 4000 iterations and
#'   then two for 16000, as `add_component(bexolt(y))` does; a `niter`
#'   given is the length of every run.
#' @param nburn Burn-in iterations of each run: proposal scales adapt before
#'   it, and draws are stored after it. By default half of `niter` (rounded
#'   down), and with neither given the default of each model size: 2000 of
#'   4000 for one component (4000 of 8000 from 30 curves on), 4000 of 16000
#'   for two and 4000 of 24000 for three or more. It must be less
#'   than `niter`, so that every fit holds draws.
#' @param nsweep Sweeps through all updates per iteration.
#' @param priorsd Prior spread: the standard deviation of the amplitude prior
#'   and the factor that scales the shift prior (shift sd = `priorsd` times a
#'   quarter of the time range). The shifts and their prior are bounded at
#'   0.35 of the time range (a quarter, the model's own bound, under
#'   `weight = "pair"`), or at the fraction
#'   `getOption("bexolt.shiftbound")` of it when that is set (a number in
#'   (0, 1]; a fit keeps the bound it was made with, a quarter for a fit
#'   made before the bound could be set).
#' @param bumpstart Starting variance bumps: a matrix with one row per bump and
#'   columns left end, centre and right end (or a vector of such triples).
#'   The points, taken in order, must increase by at least a hundredth of the
#'   time range, from `tmin - trange/100` to `tmax + 0.11 trange`. The default
#'   spreads `nbump` bumps evenly over the time range.
#' @param chains Number of production chains.
#' @param explore The exploration before the production chains: `TRUE` for
#'   the defaults, a list with any of `chains` (number of exploration chains,
#'   8), `niter` (iterations of each: 1000 for one component and 2000 for
#'   two or more at the default lengths, a quarter of `niter` when `niter`
#'   is given), `nburn` (their
#'   burn-in, half their `niter`) and `align` (start the first chains from
#'   pre-aligned states, `TRUE`), or `FALSE` for plain chains (see *Fitting
#'   strategy*).
#' @param weight The weight on the log-likelihood (see *Likelihood weight*):
#'   `"curve"` (the default) multiplies the pair-average log-likelihood by
#'   N/2, so that every observation counts once; `"pair"` fits the model as it
#'   stands (weight 1, the chains of the library's `interfaceRC`); or a
#'   positive number. The priors are never weighted.
#' @param amplitude How the comparison of two curves treats differences in
#'   height (see *The model*): `"offset"` (the default) integrates a constant
#'   offset per pair of curves out of the likelihood; `"none"` compares raw
#'   values; `"scale"` samples an offset and a log scale per curve. With
#'   offsets the warps no longer absorb differences in height: on the real
#'   and simulated sets of `bench/quality` they registered as well as raw
#'   values or better everywhere, and on curves whose heights differ several
#'   times better. `"scale"` gave the smallest warp error on simulated curves
#'   with random offsets and scales, but its chains mixed more slowly on real
#'   curves. With `"offset"` the pair sums stay a loop over the pairs, also
#'   from 110 curves on, where the other settings use a sorted sweep.
#' @param cores Number of processes for the chains when no future plan is
#'   set: `getOption("mc.cores")`, or when that is unset the cores this
#'   session may use, [parallelly::availableCores()] (which honours CPU
#'   affinity, cgroups limits and job schedulers), capped by the option
#'   `bexolt.cores` (1 on Windows).
#' @param threads Threads inside each chain for the evaluations that touch
#'   every pair of curves. `NULL` (the default) shares the available cores
#'   ([parallelly::availableCores()], capped by the options `mc.cores` and
#'   `bexolt.cores`) between the chains that run at once, at most 4 a chain.
#'   A number larger than that share is capped at it, with a message (of
#'   class `bexolt_threads_message`): threads beyond the cores only slow
#'   every chain down. No chain gets more threads than its work keeps busy,
#'   one per 30,000 points (`N (N - 1) T`) scored in an evaluation of all
#'   pairs, so small problems run on one thread whatever this says. The
#'   draws are the same for every thread count.
#' @param seed `NULL` or a whole number that fixes the fit without changing the
#'   session's RNG state.
#' @param verbose Print a message when each exploration or production run
#'   starts (its chains and their iterations) and when each chain finishes
#'   (the iterations it ran and its best log posterior).
#' @param progress Report the iterations done, with the run and chain, through
#'   progressr (see *Progress*). `TRUE` by default in interactive sessions,
#'   `FALSE` in scripts and tests (where a fit expected to take over about
#'   30 s still writes plain lines, unless `progress = FALSE` is given); the
#'   option `bexolt.progress` changes the default.
#' @param columns Names of the curve id, time and value columns when `y` is a
#'   data frame. The time and value names label the axes of
#'   [plot()][plot.bexolt_fit].
#' @param walk The adaptive multivariate random walk (see *Sampler moves*):
#'   `NULL` (the default) for the model's proposals after each sweep (36
#'   from 25 curves, below that 24 with one component and 12 with two or
#'   more) under a
#'   likelihood weight other than 1 and none for `weight = "pair"`; `TRUE`
#'   for those under any weight, `FALSE` for none, or a whole number of
#'   proposals per sweep.
#' @param na_action What to do with missing values (`NA`) in `y` or `time`:
#'   `"error"` (the default) refuses them, naming the curves that hold them;
#'   `"drop"` leaves out every curve with a missing value (and, for a long
#'   data frame, every curve with fewer rows than the others); `"interpolate"`
#'   fills missing values between two observed ones by linear interpolation in
#'   time (the times must be known), and warns when a filled run crosses a
#'   turn of the curve or a tenth of its time range, where the straight line
#'   may hide a peak; `"skip"` leaves the missing values out of the fit: a
#'   point of one curve is compared with another curve only where both are
#'   observed, and a run of missing values is a gap where its curve says
#'   nothing (beyond its first and last observed values a curve stays flat at
#'   them). With `"skip"` the times must be known and each curve needs two
#'   observed values; the missing values are filled in by interpolation only
#'   to start the pre-alignment. Each prints a message with what it changed; at least 2
#'   curves must remain.
#'
#'   Whatever `na_action` says, a curve that is constant, or whose values
#'   span less than twice the noise level estimated from all curves (from
#'   each point's distance to the line through its neighbours), is refused
#'   with a message that names it and shows how to leave it out: it has no
#'   shape to align, and the noise level fitted to it spoils the
#'   registration of the others. Identical curves are fine.
#' @param start A start from your own alignment for the first component's
#'   run: `NULL` (none), a vector of one shift per curve, or a list with
#'   `shift` and optionally the component's `centre`, `left` and `right`
#'   (all three, in the units of the times, `left < centre < right` within
#'   the time range widened by a tenth on each side) and `amp` (one
#'   amplitude per curve in \[-1, 1\], summing to zero; 0 by default). A
#'   curve's shift moves its times: its warped time is `time + shift` before
#'   the component acts, so a curve whose features come late by `d` takes
#'   the shift `-d`. The shifts are centred to sum to zero, as the model's
#'   do, and must then lie within a quarter of the time range. Without the
#'   component, it starts at the sampler's own start (centre in the middle,
#'   ends at a quarter and three quarters of the time range, amplitudes 0).
#'   With `amplitude = "scale"` the list may also give `offset` (in the
#'   values' units) and `logscale`, one per curve, both centred to sum to
#'   zero; without them each curve starts at its mean less the mean of the
#'   means, and at the log of its sd less the mean of those logs.
#'   With exploration (and at least 3 exploration chains) the start is
#'   the first exploration chain's, ranked with the others
#'   (`fit$explore[[1]]$start` says `"user"`); with `explore = FALSE` every
#'   chain starts from it.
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
#'   [registered_curves()], [warp_functions()], [warp_draws()],
#'   [template()], [coda::as.mcmc.list()] or [posterior::as_draws()] on it.
#' @seealso [add_component()] to grow a fit, [extend_fit()] to run its chains
#'   longer, [convergence()] for the checks, [simulate_curves()] for data.
#' @examples
#' # One component, the model that made the example curves, with the default
#' # lengths, which pass the convergence checks (6 s on two cores, measured
#' # on 2 CPUs of a shared machine).
#' fit <- bexolt(bexolt_curves, ncomp = 1, cores = 2, seed = 2024)
#' fit
#' fit$explore[[1]]$start      # how the exploration chains started
#' fit$explore[[1]]$logpost    # the modes they found
#'
#' # The same curves as a long data frame.
#' long <- data.frame(
#'   curve = rep(seq_len(ncol(bexolt_curves$y)), each = nrow(bexolt_curves$y)),
#'   time = as.vector(bexolt_curves$time),
#'   value = as.vector(bexolt_curves$y)
#' )
#' head(long)
#' @export
bexolt <- function(y, time = NULL, ncomp = 1, nbump = 0, niter = NULL,
                   nburn = NULL, nsweep = 1, priorsd = 0.5, bumpstart = NULL,
                   chains = 4, explore = TRUE, weight = "curve",
                   amplitude = c("offset", "none", "scale"),
                   cores = getOption("mc.cores", default_cores()), threads = NULL,
                   seed = NULL, verbose = FALSE, progress = progress_default(),
                   columns = c("curve", "time", "value"),
                   na_action = c("error", "drop", "interpolate", "skip"), walk = NULL,
                   start = NULL) {
  call <- match.call()
  staged <- is.null(niter) && is.null(nburn)
  curves <- as_curves(y, time, columns, na_action)
  N <- ncol(curves$y)
  T <- nrow(curves$y)
  if (staged) nburn <- default_lengths(ncomp, N)$nburn
  if (is.null(niter)) niter <- default_niter(ncomp, N)
  auto <- identical(ncomp, "auto")
  if (auto) ncomp <- auto_ncomp_max
  nbump_given <- !missing(nbump)
  if (!nbump_given && is.numeric(bumpstart)) {
    nbump <- length(bumpstart) %/% 3L
  }
  if (is.null(nburn)) nburn <- default_nburn(niter)
  a <- check_run_args(
    N = N, T = T, ncomp = ncomp, nbump = nbump, niter = niter, nburn = nburn,
    nsweep = nsweep, priorsd = priorsd, chains = chains, explore = explore,
    cores = cores, seed = seed, verbose = verbose, progress = progress,
    weight = weight, threads = threads, walk = walk
  )
  model <- new_model(curves, a, bumpstart, nbump_given, amplitude)
  model$input <- input_form(y, time, columns)
  check_start(model)
  first <- check_user_start(start, model)
  if (!is.null(first)) check_start_state(model, first)
  streams <- split_streams(a$chains, a$explore, a$seed)
  stages <- lapply(seq_len(a$ncomp), stage_settings,
    a = a, explore = explore, staged = staged, N = N
  )
  total <- sum(vapply(stages, function(st) {
    total_iterations(1L, a$chains, st$run$niter, st$explore)
  }, numeric(1)))
  plan <- fit_plan(N, T, a$nbump, stages, a$chains, a$run$nsweep, a$cores, a$run$threads,
    walk = a$run$mvsteps)
  expected <- sum(plan$rate * plan$chains * plan$niter)
  fit <- with_reports(a$progress, a$verbose, total, function(reporter) {
    fit <- NULL
    search <- if (auto) ncomp_search(model) else NULL
    for (K in seq_len(a$ncomp)) {
      new <- grow_fit(model, fit, K, streams, stages[[K]]$run, a$cores, stages[[K]]$explore,
        reporter,
        start = if (K == 1L) first
      )
      if (auto) {
        search <- ncomp_step(search, new)
        say(reporter, "K = %d: %s", K, search$stopped)
        if (!search$grow) break
        plan_sizes(reporter, K + 1L)
      }
      fit <- new
      streams <- list(chains = fit$rng, explore = fit$explore_rng)
    }
    if (auto) fit$ncomp_search <- search[c("criterion", "table", "stopped")]
    fit
  }, expected = expected, auto = progress_auto(missing(progress)), plan = plan,
  search = if (auto) 2L)
  fit$call <- call
  fit$settings$weight_label <- a$weight
  warn_convergence(fit)
  fit
}

# The model every run of a fit shares: the curves, with the values divided
# by their scale, which is what the sampler sees (see "Scale of the
# values"; every value a fit reports is in the user's units again), the
# ranges the sampler derives from them, the starting bumps and the settings
# of `a`, the checked arguments (check_run_args()).
new_model <- function(curves, a, bumpstart, nbump_given, amplitude) {
  # The observed values set the scale; filled ones (na_action = "skip") do not.
  scale <- value_scale(if (is.null(curves$observed)) curves$y else curves$y[curves$observed])
  ys <- curves$y / scale
  ranges <- data_ranges(curves$time, ys)
  bumps <- check_bumps(bumpstart, a$nbump, ranges$tmin, ranges$tmax, nbump_given)
  list(
    time = curves$time, y = ys, values = curves$y, scale = scale,
    names = curves$names, labels = curves$labels, N = ncol(ys), T = nrow(ys), B = a$nbump,
    observed = curves$observed,
    bumpstart = bumps, priorsd = a$priorsd, ranges = ranges,
    amplitude = check_amplitude(amplitude), logprior = a$run$logprior,
    exactsum = a$run$exactsum, shiftbound = shift_bound(a$run$weight)
  )
}

# The arguments of a run that bexolt(), add_component() and extend_fit()
# share, checked together because the sampler's limits tie them to the data
# sizes N and T. `sizes` is the number of model sizes the call runs: each
# but the last must store draws for the next to grow from. Returns the
# checked values, with `run`, the settings every chain job passes to the
# compiled code (see chain_job()).
check_run_args <- function(N, T, ncomp, nbump, niter, nburn, nsweep, priorsd,
                           chains, explore, cores, seed, verbose, progress,
                           weight = "pair", threads = 1L, sizes = ncomp, walk = NULL) {
  ncomp <- check_count(ncomp, "ncomp", min = 1)
  nbump <- check_count(nbump, "nbump", min = 0)
  niter <- check_count(niter, "niter", min = 1)
  nburn <- check_count(nburn, "nburn", min = 0)
  nsweep <- check_count(nsweep, "nsweep", min = 1)
  priorsd <- check_positive(priorsd, "priorsd")
  check_limits(N, T, ncomp, nbump, niter, nburn, nsweep)
  chains <- check_count(chains, "chains", min = 1, max = 1e4)
  cores <- check_count(cores, "cores", min = 1, max = 1e4)
  weight <- check_weight(weight, N)
  threads <- check_threads(threads, concurrent_chains(chains, cores), points = N * (N - 1) * T)
  out <- list(
    ncomp = ncomp, nbump = nbump, priorsd = priorsd,
    run = run_settings(niter, nburn, nsweep, weight$value, threads,
      mvsteps = check_walk(walk, weight$value)
    ),
    weight = weight$label,
    chains = chains,
    explore = explore_settings(explore, niter),
    cores = cores,
    seed = check_seed(seed),
    verbose = check_flag(verbose, "verbose"),
    progress = check_flag(progress, "progress")
  )
  check_stored(niter, nburn, sizes)
  out
}

# Streams for `nchain` production chains (streams 1 to nchain) and, with an
# exploration, its chains (the streams after them).
split_streams <- function(nchain, explore, seed) {
  nexplore <- if (is.null(explore)) 0L else explore$chains
  s <- rng_streams(nchain + nexplore, seed)
  list(chains = s[seq_len(nchain)], explore = s[nchain + seq_len(nexplore)])
}

# Refuses a run that would store no draws: a fit without draws can be
# neither summarised, plotted nor grown.
check_stored <- function(niter, nburn, sizes) {
  if (nburn < niter) {
    return(invisible(TRUE))
  }
  bexolt_abort(
    sprintf(
      paste0(
        "`nburn` must be less than `niter`, or no draws are stored; `nburn` = %s and ",
        "`niter` = %s. Raise `niter`, lower `nburn`, or leave `nburn` out to burn in ",
        "half of `niter`."
      ),
      format(nburn), format(niter)
    ),
    "nburn"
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
stored_draws <- function(fit) nrow(fit$chains[[1L]]$theta)
