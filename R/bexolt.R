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
#' @section Amplitude terms:
#' Real curves often differ in height as well as in timing: a child's growth
#' spurt is stronger, a pinch harder. The model compares raw values, so warps
#' can absorb such differences by moving a curve's features where its values
#' happen to match the other curves' best. `amplitude = "offset"` lets every
#' pair comparison ignore a constant difference in height: for the ordered
#' pair (r, m) with differences \eqn{d_V = y_r(t_V) - y_m(w(t_V))} and
#' precisions \eqn{p_V = 1/v_V}, an offset \eqn{a} with a flat prior is
#' integrated out of the pair's Gaussian likelihood, exactly:
#' \deqn{\int \prod_V N(d_V; a, v_V)\,da = \exp\left(-\frac{1}{2}\sum_V p_V
#' (d_V - \bar d)^2\right) \sqrt{2\pi / \textstyle\sum_V p_V} \,/\,
#' \textstyle\prod_V \sqrt{2\pi v_V},}
#' with \eqn{\bar d = \sum p_V d_V / \sum p_V}, the precision-weighted mean
#' difference. So each pair is scored on its differences minus their
#' weighted mean, and the last factor, which depends on the noise level,
#' keeps the noise parameters' posterior proper. Nothing more is sampled;
#' the pre-aligned starts align the curves centred on their means. Adding a
#' constant to any curve leaves the fit unchanged. `amplitude = "none"` (the
#' default) is the model as it stands. In the registration benchmark
#' (`bench/quality/heights.md`) the offsets lower the warp RMSE on curves
#' with an offset and a scale per curve from 0.045 to 0.003 (fdasrvf 0.023)
#' and the sd of the Berkeley girls' peak age from 0.25 to 0.20, and change
#' nothing measurable on curves that differ in timing alone.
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
#'    proposal scales. The first chains start from pre-aligned states
#'    (`explore$align`, on by default): a deterministic search that aligns
#'    the curves to their cross-sectional mean, first by shifts alone, then
#'    with the newest component placed, in turn, where the aligned curves
#'    still disagree most, its amplitudes and the shifts fitted curve by curve
#'    on a grid and its centre and ends refined by a pattern search. The
#'    shift-only state and up to three placements are kept, at most all but
#'    two chains; on real curves the lowest misfit is no safe guide, so they
#'    are ranked, with the other starts, by the chains' best log posterior.
#'    The next chain starts from the sampler's data-derived start, the
#'    others from states drawn from the prior: shifts and
#'    amplitudes from their truncated normal priors (amplitudes drawn again
#'    until the last curve's lies in \[-1, 1\]), the component's left end,
#'    centre and right end as three ordered uniform draws over the range it
#'    may take, the noise level and bump weights log-uniform between a
#'    fiftieth and a fifth of the value range. When the model grows, only
#'    the newest component is drawn; the rest of each start is the best draw
#'    of one of the previous run's chains, taken in turn.
#' 2. Production: the exploration chains are ranked by their best log
#'    posterior. Those within 15 units of the best (5 with the random walk
#'    of *Sampler moves*, whose exploration chains come nearer their
#'    mode's peak) hold states of the top
#'    mode, and the `chains` production chains continue from their best
#'    draws, best first (recycled when there are fewer), with the proposal
#'    scales the exploration tuned; they run `niter` iterations with `nburn`
#'    of burn-in, during which the scales adapt again.
#'
#' The fit records which exploration chain won and the best log posterior
#' of every exploration chain (`explore`, one entry per model size), and
#' [print()][print.bexolt_fit] shows them. With the defaults the exploration
#' costs half as many iterations as 4 production chains.
#' What exploration cannot change is where the posterior puts its mass: see
#' *Likelihood weight*.
#' `explore = FALSE` runs plain chains instead: each starts at the sampler's
#' data-derived start (or, when the model grows, at its own best draw of the
#' previous run) and runs `niter` iterations.
#'
#' Whatever the strategy, the fit is checked before it is returned (see
#' [convergence()]), with a warning of class `bexolt_convergence_warning`
#' when it fails: when the best log posteriors of the chains differ by more
#' than 15 units, or when a parameter's rank-normalised split R-hat exceeds
#' 1.01 or its bulk or tail effective sample size is below 100 per chain (the
#' thresholds of Vehtari et al. 2021, used by posterior and rstan).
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
#' @section Scale of the values:
#' The sampler's priors are not all scale-free (the noise level's
#' inverse-gamma prior in particular), so the same curves in other units
#' would otherwise give another registration: values of order 1e-4 or below
#' gave a registration worse than none. `bexolt()` therefore divides the
#' values by their scale, the standard deviation of all values of all curves
#' (`fit$model$scale`), before the sampler sees them, and subtracts no
#' offset (the model compares curves only with each other, so a common
#' offset changes nothing). The standard deviation is used rather than the
#' range because it rests on every value, so one stray point moves it less.
#' Fits of `y` and of `y * 10^k` then give the same registration for every
#' `k` (the warps agree to within rounding). Every value the fit reports is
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
#' comparisons, so it counts the data as one pair's worth against priors that
#' grow with N. From about 30 curves chains started at the true parameters
#' leave them: the posterior mass sits at a high noise level and the
#' amplitude intervals span nearly all of \[-1, 1\]. Each observation enters
#' 2(N-1) of the pairs, once as the reference and once interpolated, so the
#' weight w = N/2 (`weight = "curve"`, the default) counts every observation
#' once; w = N would count it twice and give intervals about \eqn{\sqrt{2}}
#' too narrow. The priors are never weighted. Measured on simulated curves
#' (`simulate_curves()` defaults, T = 100, 3 data sets per row, chains
#' started at the true parameters; warp RMSE / coverage of the true shifts
#' and amplitudes by 90% intervals / posterior mean `sigma`, whose true value
#' is about 0.065 to 0.071):
#'
#' | N | w = 1 (`"pair"`) | w = N/2 (`"curve"`) | w = N |
#' |---|---|---|---|
#' | 10 | 0.001 / 1.00 / 0.075 | 0.002 / 0.97 / 0.067 | 0.002 / 0.80 / 0.066 |
#' | 30 | 0.006 / 1.00 / 0.123 | 0.002 / 0.87 / 0.066 | 0.002 / 0.72 / 0.065 |
#' | 50 | 0.076 / 1.00 / 0.373 | 0.002 / 0.93 / 0.065 | 0.002 / 0.80 / 0.065 |
#'
#' The benchmark in `bench/quality/results.md` fits the same data sets with
#' each combination (4 chains of 4000 iterations; median warp RMSE over 3 data
#' sets with T = 50, K = 1, and the sd of the age of peak velocity of the 54
#' Berkeley girls, 1.02 raw, 0.057 after fdasrvf):
#'
#' | strategy | N = 10 | N = 30 | girls |
#' |---|---|---|---|
#' | `"curve"`, pre-aligned starts (the default) | 0.002 | 0.002 | 0.25 |
#' | `"curve"`, `explore = list(align = FALSE)` | 0.002 (one set 0.069) | 0.060 | 0.25 |
#' | `"pair"`, pre-aligned starts | 0.003 | 0.076 | 0.72 |
#' | `"pair"`, `explore = list(align = FALSE)` (bexolt 0.1.0) | 0.003 (one set 0.058) | 0.083 | 0.72 |
#' | fdasrvf `time_warping()` | 0.026 | 0.025 | 0.057 |
#' | no registration | 0.076 | 0.078 | 1.02 |
#'
#' `weight = "pair"` fits the posterior of the model as it stands (the chains
#' of the library's `interfaceRC`); choose it to reproduce that model or to
#' compare with results made with it. Under a weight other than 1 each
#' shift's proposal scale adapts during burn-in as the other scales do (the
#' weighted posterior of a shift is often far narrower than the fixed scale
#' of a hundredth of the time range); under `"pair"` it stays fixed. The log
#' posteriors the fit reports (`logpost`, the ranking of the exploration) are
#' those of the weighted posterior. `bench/quality/results.md` compares the
#' weights and starts side by side with fdasrvf and fda.
#'
#' @section Sampler moves:
#' Under a likelihood weight other than 1 (the default `weight = "curve"`)
#' each sweep of the library's single-site updates is followed by
#' proposals of an adaptive multivariate random walk over every warp
#' parameter, the free shifts and log sigma at once: 36 from 25 curves, and
#' below that 24 with one component and 12 with two or more, the counts that
#' gave the most effective draws per second in `bench/mixing`. The slow direction of the
#' single-site sampler is a ridge: the ends of a component move against each other
#' while every shift moves with minus its curve's amplitude, and a
#' single-site step can only creep along it. The walk's proposals follow the
#' posterior's shape: it proposes x + tau L z with L the Cholesky factor of
#' the covariance of the chain's own burn-in draws (adaptive Metropolis,
#' Haario, Saksman and Tamminen 2001; shrunk toward the covariance carried
#' from the previous run when there is one, unless that gives some element
#' more than ten times the variance of the chain's own first burn-in draws,
#' as the covariance of an exploration chain still travelling from its
#' start can: then toward the covariance of those draws), and tau moves by a
#' Robbins-Monro recursion toward an acceptance rate of 0.234 (as in Vihola
#' 2012). Both freeze at the end of burn-in, so the stored draws come from
#' one fixed Metropolis kernel. A proposal outside the support (unordered
#' ends, an amplitude outside (-1, 1), the derived ones included, a shift
#' beyond a quarter of the time range) is rejected without an evaluation.
#' The adaptation state (the walk's covariance and scale, each shift's
#' scale and the scales of the moves of whole components below) is stored
#' in the fit and carried by [extend_fit()] and, for the
#' shifts, by [add_component()], so that an extended fit continues exactly
#' where it stopped. `walk = FALSE` runs the single-site updates alone, a
#' number sets the proposals per sweep. `bench/mixing` measures the effective
#' sample size per second of both.
#'
#' Under the weight, every truncated-normal proposal of the single-site
#' updates is also corrected by the density it is actually drawn from. The
#' library picks the side of the current value with the probabilities of its
#' 601-entry normal table and then draws exactly from that side, while the
#' table's density, which the model's own corrections use, rounds both
#' sides' masses; on a posterior known exactly the newest component's ends
#' sat 0.006 to 0.008 (Kolmogorov-Smirnov distance) from it that way, twice
#' the noise, and 0.0015 to 0.0027 with the correction.
#'
#' With the walk, the older components of a grown model carry the model's
#' own prior instead of histograms of the previous run's draws (see
#' *Growing the model*), so that a component placed badly by a smaller fit
#' can leave its place. Two more starts guard the hand-over. The
#' exploration of K components also starts a chain from a joint placement:
#' one component on each of the K most prominent features of the
#' shift-aligned mean curve, tiling the time range, fitted by the
#' pre-alignment. After the production chains, each chain's curves that fit
#' the mean of the others far worse than the rest (twice the median misfit)
#' are moved to where they fit it best, every other curve by minus 1/(N-1)
#' of that change (which keeps the sums at zero); one chain runs from each
#' such state. When a production chain ends more than 15 log-posterior
#' units below the best state that a production or jump chain reached, it
#' sits in a mode of next to no posterior mass, and so does a chain whose
#' first tenth of draws lies that far below the later draws of the best
#' chain (it ended its burn-in there); when the production chains
#' hold the same components in different orders along the time axis (the
#' components are exchangeable), they never agree. Either way the
#' production runs again, once, from the chains within 5 units of the best
#' whose components lie in its order; the first production chains start
#' only from exploration chains in the winner's order as well
#' (`explore[[K]]$jump` records the jump chains' best log posteriors,
#' `explore[[K]]$rerun` is `TRUE`, and `start` names the winner's start:
#' `"joint"`, `"aligned"`, `"data"`, `"prior"`, `"production"` or
#' `"jump"`). On simulated curves made with two components a chain left
#' with one curve's amplitudes flipped was 35 units below the true mode,
#' which the chains otherwise never left.
#'
#' The exploration also starts from an even tiling of the time range, for
#' curves whose mean curve merges two features into one. Beside the walk,
#' each component is translated, widened and has its amplitudes scaled as a
#' whole after every sweep, which moves a narrow component along the time
#' axis and its ends against each other. With two or more components each
#' side of a component is also resized alone, with every amplitude
#' rescaled so that each curve's displacement keeps its height: that height
#' follows the narrower side, so the posterior of the ends folds where the
#' two sides are equally wide, and the walk's one covariance cannot follow
#' both arms of the fold. Each component is then relocated: its centre is
#' drawn anew from everywhere its widths allow, with its ends, which lets a
#' component the curves hardly need cross the whole time range. With three
#' or more components the centre also slides with each end while the other
#' end stays, the amplitudes rescaled the same way: on curves made with
#' three components the first one's centre and left end left their usual
#' place together in rare excursions that set the chains' effective sample
#' size, and the slides gave 1.8 times the smallest ESS of the other moves
#' alone (`bench/mixing`, seventh round).
#'
#' Fits of two or more components mix more slowly: their chains give about
#' one effective draw in 45 to 90 stored iterations, against one in 5 to 10
#' for one component. So by default they run 16000 iterations, of which 4000 burn
#' in, with explorations of 2000 (one component: 4000, 2000 and 1000, also
#' as the first step of a fit of two). On simulated curves made with two
#' components (10 curves, six fits) that reached R-hat 1.004-1.014 and a
#' smallest ESS of 533-1061, and five of the six fits passed every check.
#' Three or more components run 24000 iterations (4000 burn in): on curves
#' made with three components, four fits of four then passed every check
#' (smallest ESS 604-1170), against none of four at 16000 (R-hat up to
#' 1.015).
#' [extend_fit()] continues a fit that warns.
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
#' random walk (see *Sampler moves*) every element of an older component
#' carries the newest one's prior: a flat prior on its centre and ends over
#' the allowed range, the truncated normal of sd `priorsd` on its
#' amplitudes (as a 14-bin histogram over \[-1, 1\]). Without it (`weight =
#' "pair"` or `walk = FALSE`) every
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
#' sequential is set (needs future.apply), otherwise in up to `cores` forked
#' processes at a time ([parallel::mcparallel()]).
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
#'   for one component, 16000 for two and 24000 for three or more: chains
#'   of several components need longer to mix (see *Sampler moves*). When neither
#'   `niter` nor `nburn` is given, each model size runs its own default, so
#'   `ncomp = 2` (or `"auto"`) runs one component for 4000 iterations and
#'   then two for 16000, as `add_component(bexolt(y))` does; a `niter`
#'   given is the length of every run.
#' @param nburn Burn-in iterations of each run: proposal scales adapt before
#'   it, and draws are stored after it. By default half of `niter` (rounded
#'   down), and with neither given the default of each model size: 2000 of
#'   4000 for one component, 4000 of 16000 for two and 4000 of 24000 for
#'   three or more. It must be less
#'   than `niter`, so that every fit holds draws.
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
#'   8), `niter` (iterations of each, a quarter of `niter`), `nburn` (their
#'   burn-in, half their `niter`) and `align` (start the first chains from
#'   pre-aligned states, `TRUE`), or `FALSE` for plain chains (see *Fitting
#'   strategy*).
#' @param weight The weight on the log-likelihood (see *Likelihood weight*):
#'   `"curve"` (the default) multiplies the pair-average log-likelihood by
#'   N/2, so that every observation counts once; `"pair"` fits the model as it
#'   stands (weight 1, the chains of the library's `interfaceRC`); or a
#'   positive number. The priors are never weighted.
#' @param amplitude How the comparison of two curves treats differences in
#'   height (see *Amplitude terms*): `"none"` (the default) compares raw
#'   values; `"offset"` integrates a constant offset per pair of curves out of
#'   the likelihood.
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
#'   every chain down. The draws are the same for every thread count; small
#'   problems (fewer than about 8000 points scored per evaluation) run on one
#'   thread whatever this says.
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
#'   time (the times must be known). Either prints a message with what it
#'   changed; at least 2 curves must remain.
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
                   amplitude = c("none", "offset"),
                   cores = getOption("mc.cores", default_cores()), threads = NULL,
                   seed = NULL, verbose = FALSE, progress = progress_default(),
                   columns = c("curve", "time", "value"),
                   na_action = c("error", "drop", "interpolate"), walk = NULL,
                   start = NULL) {
  call <- match.call()
  staged <- is.null(niter) && is.null(nburn)
  if (staged) nburn <- default_lengths(ncomp)$nburn
  if (is.null(niter)) niter <- default_niter(ncomp)
  auto <- identical(ncomp, "auto")
  if (auto) ncomp <- auto_ncomp_max
  curves <- as_curves(y, time, columns, na_action)
  N <- ncol(curves$y)
  T <- nrow(curves$y)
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
  check_start(model)
  first <- check_user_start(start, model)
  if (!is.null(first)) check_start_state(model, first)
  streams <- split_streams(a$chains, a$explore, a$seed)
  stages <- lapply(seq_len(a$ncomp), stage_settings, a = a, explore = explore, staged = staged)
  total <- sum(vapply(stages, function(st) {
    total_iterations(1L, a$chains, st$run$niter, st$explore)
  }, numeric(1)))
  expected <- sum(unlist(Map(function(K, st) {
    expected_seconds(N, T, a$nbump, K, a$chains, st$run$niter, a$run$nsweep, st$explore,
      a$cores, a$run$threads, walk = a$run$mvsteps)
  }, seq_along(stages), stages)))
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
      }
      fit <- new
      streams <- list(chains = fit$rng, explore = fit$explore_rng)
    }
    if (auto) fit$ncomp_search <- search[c("criterion", "table", "stopped")]
    fit
  }, expected = expected, auto = progress_auto(missing(progress)))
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
  scale <- value_scale(curves$y)
  ys <- curves$y / scale
  ranges <- data_ranges(curves$time, ys)
  bumps <- check_bumps(bumpstart, a$nbump, ranges$tmin, ranges$tmax, nbump_given)
  list(
    time = curves$time, y = ys, values = curves$y, scale = scale,
    names = curves$names, labels = curves$labels, N = ncol(ys), T = nrow(ys), B = a$nbump,
    bumpstart = bumps, priorsd = a$priorsd, ranges = ranges,
    amplitude = check_amplitude(amplitude), logprior = a$run$logprior,
    exactsum = a$run$exactsum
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
  threads <- check_threads(threads, concurrent_chains(chains, cores))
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
