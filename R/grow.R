# The growth of a model: one run for each model size, each after the first
# continuing from the previous run's draws (see R/explore.R for the
# exploration and production of one size), and how long each size runs.

# ---- lengths ---------------------------------------------------------------

# The default length of a run with `ncomp` components of `N` curves (a
# value check_run_args() refuses gets the one-component length):
# iterations, burn-in and the exploration chains' iterations. One component:
# 4000, 2000 and 1000, and from `long_run_curves` (30) curves on 8000, 4000
# and 1000. With many curves each curve's shift and amplitude lie along a
# narrow ridge and the chains travel more slowly: without the joint curve
# steps no default fit of 50 curves passed its checks at 4000 (R-hat up to
# 1.032), while 8000 with a burn-in of 4000 did on the model's warps and
# 12000 on others (bench/results/converge50.md); with them both passed at
# 4000 but only just (R-hat 1.008 and 1.009, bench/results/curvestep.md),
# so the longer run buys a margin. From 30 curves since the 39 Berkeley
# boys failed at 4000 (amplitude a[1,23]: ESS 35, R-hat 1.042, before the
# side moves and the curve steps ran at that size) and passed at 6000 and
# 8000 (ESS 568 and 771, R-hat 1.007 and 1.005); on gait's 39 curves, which passed at 4000 (ESS 949), 8000
# gave ESS 2265 for 2.2 times the seconds (58 s against 129 s) and the same
# knee landmark sd (bench/quality/realsets.md). Two or more (and "auto"):
# 16000, 4000 and 2000, and three or more 24000 iterations. Chains of two components
# give about a twentieth of an effective draw an iteration, so ESS 400 over
# 4 chains takes some 12000 stored draws each, and a burn-in of 4000 lets
# the walk's covariance settle; three components passed every check at
# 24000 and not at 16000 (bench/mixing/results.md).
default_lengths <- function(ncomp, N = 1L) {
  several <- is.numeric(ncomp) && length(ncomp) == 1L && !is.na(ncomp)
  if (several && ncomp >= 3) {
    list(niter = 24000, nburn = 4000, explore = 2000)
  } else if (identical(ncomp, "auto") || (several && ncomp >= 2)) {
    list(niter = 16000, nburn = 4000, explore = 2000)
  } else if (N >= long_run_curves) {
    list(niter = 8000, nburn = 4000, explore = 1000)
  } else {
    list(niter = 4000, nburn = 2000, explore = 1000)
  }
}

# The number of curves from which one component runs longer by default
# (the curve steps, which once started there, now run at every size; with
# them and the side moves the boys pass at 4000 too, so from 30 curves the
# longer run buys a margin, bench/quality/realsets.md). At 8000 under the
# shifts' bound of 0.35 the boys fail on two seeds: one chain holds a second
# state of boy 23 (a[1,23] near 1) that the others never visit
# (bench/quality/defaults-2027-01-03.md).
long_run_curves <- 30L

default_niter <- function(ncomp, N = 1L) default_lengths(ncomp, N)$niter

# The burn-in when none is given: half of `niter`, rounded down (a
# non-number is left to check_run_args() to refuse).
default_nburn <- function(niter) {
  if (is.numeric(niter) && length(niter) == 1L && is.finite(niter)) floor(niter / 2) else 0
}

# The length add_component() gives a run of K components when none is
# given and `fit` was made with bexolt()'s default length (its call names
# neither `niter` nor `nburn`) and ran shorter than K components' default:
# that default (see default_lengths()). NULL otherwise: the run keeps the
# length of `fit`'s last run, extensions included.
grow_length <- function(fit, K) {
  call <- as.list(fit$call)
  defaulted <- !is.null(fit$call) && is.null(call$niter) && is.null(call$nburn)
  len <- default_lengths(K, fit$model$N)
  if (defaulted && len$niter > fit$settings$niter) len else NULL
}

# The settings of the run with K components of a bexolt() call whose
# checked arguments are `a` (its `explore` argument as given). With neither
# `niter` nor `nburn` given (`staged`), each model size runs its own default
# length and exploration (default_lengths()): the runs with fewer
# components only hand their draws on, and a run of one component needs a
# quarter as long as one of two. Otherwise every size runs the same
# settings.
stage_settings <- function(K, a, explore, staged, N = 1L) {
  if (!staged) {
    return(list(run = a$run, explore = a$explore))
  }
  len <- default_lengths(K, N)
  list(
    run = utils::modifyList(a$run, list(niter = len$niter, nburn = len$nburn)),
    explore = explore_settings(explore, len$niter, n_default = len$explore)
  )
}

# ---- one run of each size --------------------------------------------------

# One run with K components, growing from `prev` (NULL when K = 1).
# `streams` holds the stream states of the production chains and of the
# exploration chains; `run` the per-chain settings (see run_settings());
# `explore` the exploration settings, NULL for plain chains; `reporter`
# hears of the chains' progress (see with_reports()); `start`, a state of
# one component, is the user's (check_user_start()).
grow_fit <- function(model, prev, K, streams, run, cores, explore, reporter,
                     start = NULL) {
  nchain <- length(streams$chains)
  draws <- if (K > 1L) do.call(rbind, lapply(prev$chains, `[[`, "theta")) else NULL
  priors <- build_priors(draws, K, model$N, model$ranges, older_prior(run), model$priorsd)
  priortab <- priortab_vector(priors)
  phase <- if (is.null(explore)) {
    list(jobs = plain_jobs(model, prev, K, streams$chains, run, priortab, start))
  } else {
    explore_phase(model, prev, K, streams, run, explore, priortab, cores, reporter, start)
  }
  say(reporter, "K = %d, %s%d chain%s of %s iterations", K,
    if (is.null(explore)) "" else "production: ", nchain,
    if (nchain > 1L) "s" else "", format(run$niter))
  res <- run_jobs(phase$jobs, cores, reporter)
  if (!is.null(explore) && older_prior(run) == "model" && run$niter > run$nburn) {
    again <- production_again(model, K, res, phase, streams$chains, run, priortab, cores,
      reporter)
    res <- again$res
    phase$record <- again$record
  }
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
    settings = c(run, list(cores = cores, explore = explore)),
    runs = c(if (!is.null(prev)) prev$runs, list(c(
      list(ncomp = K), run, list(explore = explore)
    ))),
    explore = c(if (!is.null(prev)) prev$explore, if (!is.null(phase$record)) list(phase$record)),
    explore_rng = phase$explore_rng
  )
}

# The jobs of plain chains: each from the user's `start` when there is one,
# else from the library's data-derived start, with K > 1 each chain's own
# best draw of `prev` as the older components.
plain_jobs <- function(model, prev, K, rng, run, priortab, start = NULL) {
  nchain <- length(rng)
  lapply(seq_len(nchain), function(ch) {
    label <- chain_label(K, "", ch, nchain)
    if (!is.null(start)) {
      return(chain_job(model, K, run, priortab, rng[[ch]], "state",
        state = start[state_parts],
        scales = start_scales(start$scale, model), label = label
      ))
    }
    base <- NULL
    if (K > 1L) {
      old <- prev$chains[[ch]]
      base <- chain_state(old, best_row(old))
    }
    chain_job(model, K, run, priortab, rng[[ch]], "data", start = base, label = label)
  })
}

# The exploration of one model size, run and ranked: the production `jobs`
# that continue from its best states, the fit's `record` of it, the
# exploration chains (`explored`), their settings (`erun`) and the states of
# their streams (`explore_rng`).
explore_phase <- function(model, prev, K, streams, run, explore, priortab, cores, reporter,
                          start = NULL) {
  erun <- utils::modifyList(run, explore[c("niter", "nburn")])
  say(reporter, "K = %d, exploration: %d chains of %s iterations",
    K, explore$chains, format(erun$niter))
  starts <- if (isTRUE(explore$align)) {
    aligned_starts(model, prev, K, joint = older_prior(run) == "model")
  } else {
    list()
  }
  # The user's own alignment goes first; the ranking decides whether it
  # seeds the production chains.
  starts <- c(if (!is.null(start)) list(start), starts)
  ejobs <- explore_jobs(model, prev, K, streams$explore, erun, priortab, starts)
  if (!is.null(start) && length(ejobs) > 2L) attr(ejobs, "start")[1L] <- "user"
  explored <- run_jobs(ejobs, cores, reporter)
  best <- vapply(explored, function(ch) max(ch$logpost), numeric(1))
  nchain <- length(streams$chains)
  sources <- production_sources(best, nchain, source_gap(run), component_order(explored, K))
  record <- explore_record(K, explored, sources, attr(ejobs, "start"))
  say(reporter, "K = %d: exploration chain %d won (best log posterior %s)",
    K, record$winner, format(max(best), digits = 6))
  list(
    jobs = production_jobs(model, K, explored, sources, streams$chains, run, priortab),
    record = record, explored = explored, erun = erun,
    explore_rng = lapply(explored, `[[`, "rng")
  )
}

# After the production chains `res` of an exploration `phase`: the chains'
# states with misfitting curves jumped (see R/handover.R), and when a
# production chain sits in another mode, which holds next to no posterior
# mass, or the production chains hold their components in different orders,
# the production run again, once (see rerun_sources()). Returns the
# production chains that stand (`res`) and the exploration's `record`.
production_again <- function(model, K, res, phase, rng, run, priortab, cores, reporter) {
  record <- phase$record
  jumps <- jump_chains(model, K, res, phase$erun, priortab, cores, reporter)
  if (length(jumps)) record$jump <- vapply(jumps, function(ch) max(ch$logpost), numeric(1))
  found <- c(res, jumps)
  nchain <- length(rng)
  again <- rerun_sources(found, length(res), nchain, source_gap(run), K, model$ranges$trange)
  if (is.null(again)) {
    return(list(res = res, record = record))
  }
  top <- vapply(found, function(ch) max(ch$logpost), numeric(1))
  explored <- c(phase$explored, found)
  sources <- length(phase$explored) + again
  record <- c(explore_record(K, explored, sources,
    c(record$start, rep(c("production", "jump"), c(length(res), length(jumps))))),
    list(jump = record$jump, rerun = TRUE))
  say(reporter, paste0("K = %d: production chains up to %s units below the best state",
    " (log posterior %s) or with their components in another order; production again",
    " from the best"), K,
    format(max(top) - min(top[seq_along(res)]), digits = 3), format(max(top), digits = 6))
  jobs <- production_jobs(model, K, explored, sources, rng, run, priortab)
  list(res = run_jobs(jobs, cores, reporter), record = record)
}

# The prior of the older components of a run (see build_priors()): under
# the random walk, which moves them freely, the model's own prior; without
# it, histograms of the previous run's draws.
older_prior <- function(run) {
  if (identical(run$mvsteps, 0L)) "posterior" else "model"
}
