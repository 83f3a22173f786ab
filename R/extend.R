# The run options an extension takes from the chains it continues.
carried_flags <- c("sortedsum", "curvestep", "compjoint", "mvscreen")

#' Extend a fit by more iterations
#'
#' Continues every chain of `fit` from its last stored draw for `niter` more
#' iterations and appends the new draws. Each chain keeps its tuned proposal
#' scales and continues its own random stream where the fit left it, and no
#' burn-in is run, so the scales do not adapt and the new draws are a valid
#' continuation of the chain. Without variance bumps (`nbump = 0`), extending
#' a fit of `niter = n` by `m` gives the draws of a fit of `niter = n + m`
#' with the same seed only when both fits ran the same burn-in and, with the
#' default strategy, the same exploration: give `nburn` and
#' `explore = list(niter = e)` to both. By default the burn-in is half of
#' `niter` and the exploration a quarter of it (or the default lengths of
#' the model size), so a fit of `n + m` iterations burns in and explores
#' longer and holds other draws, as valid as those of the extension. With bumps, the bump points and weights restart from the
#' library's starting proposal scales (their tuned scales are not reported
#' by the library), which changes the draws but not their validity.
#'
#' The priors are those of the fit's last run. Like [bexolt()], the function
#' warns when the extended chains fail the checks of [convergence()].
#'
#' @param fit A `bexolt_fit` with stored draws.
#' @param niter Number of iterations to add to each chain.
#' @param cores Number of processes for the chains when no future plan is
#'   set: `getOption("mc.cores")`, or the number `fit` ran with.
#' @inheritParams bexolt
#' @return A `bexolt_fit` with `niter` more stored draws per chain;
#'   `settings$niter` counts all iterations of the last run, and `runs`
#'   records the extension.
#' @examples
#' fit <- bexolt_fit   # an example fit; see ?bexolt_fit
#' longer <- extend_fit(fit, niter = 200, cores = 2)
#' longer
#' @export
extend_fit <- function(fit, niter = 1000,
                       cores = getOption("mc.cores", fit$settings$cores),
                       threads = NULL, verbose = FALSE, progress = progress_default()) {
  require_draws(fit, "fit")
  model <- fit$model
  nchain <- length(fit$chains)
  a <- check_run_args(
    N = model$N, T = model$T, ncomp = fit$ncomp, nbump = model$B,
    niter = niter, nburn = 0L, nsweep = fit$settings$nsweep,
    priorsd = model$priorsd, chains = nchain, explore = FALSE, cores = cores,
    seed = NULL, verbose = verbose, progress = progress, weight = fit_weight(fit),
    threads = threads, sizes = 1L, walk = fit_walk(fit)
  )
  # A fit carries the log scales of the moves of whole components it ran:
  # three per component before the sides were resized and the components
  # relocated, five before the slides. It continues with those moves.
  if (is.na(a$run$compmoves)) {
    a$run$compmoves <- carried_comp_moves(fit)
  }
  # The chains continue as they ran, whatever today's defaults: the pair
  # sums formed as they were formed, and the joint curve steps, the joint
  # steps of whole components and the screen of the walk's proposals on
  # only where they ran (a fit made before an option ran without it).
  for (flag in carried_flags) a$run[[flag]] <- isTRUE(fit$chains[[1L]]$options[[flag]])
  # And the walk makes as many proposals a sweep as the chains made: a fit
  # that took the default count of its model size keeps that count when the
  # default changes.
  ran_walk <- fit$chains[[1L]]$options$mvsteps
  if (is.na(a$run$mvsteps) && length(ran_walk) == 1L && !is.na(ran_walk)) {
    a$run$mvsteps <- as.integer(ran_walk)
  }
  M <- stored_draws(fit)
  priortab <- priortab_vector(fit$priors)
  jobs <- lapply(seq_len(nchain), function(c) {
    s <- chain_state(fit$chains[[c]], M)
    chain_job(model, fit$ncomp, a$run, priortab, fit$rng[[c]], "state",
      state = s[state_parts],
      scales = start_scales(s$scale, model, widen_curve_state(s$adapt, model, fit$ncomp)),
      label = chain_label(fit$ncomp, "extension", c, nchain)
    )
  })
  total <- total_iterations(1L, nchain, a$run$niter, NULL)
  expected <- expected_seconds(model$N, model$T, model$B, fit$ncomp, nchain, a$run$niter,
    a$run$nsweep, NULL, a$cores, a$run$threads, walk = a$run$mvsteps)
  res <- with_reports(a$progress, a$verbose, total, function(reporter) {
    say(reporter, "extending %d chain%s by %s iterations",
      nchain, if (nchain > 1L) "s" else "", format(a$run$niter))
    run_jobs(jobs, a$cores, reporter)
  }, expected = expected, auto = progress_auto(missing(progress)))
  fit$chains <- Map(function(old, new) {
    for (part in state_parts) {
      old[[part]] <- unname(rbind(old[[part]], new[[part]]))
    }
    if (!is.null(new$accrate) && !is.null(old$accrate)) {
      # A fit made before the later blocks were reported has a shorter
      # vector: those blocks' rates are unknown for its rows (NA).
      length(old$accrate) <- length(new$accrate)
      m <- nrow(new$theta)
      old$accrate <- (old$accrate * (nrow(old$theta) - m) + new$accrate * m) / nrow(old$theta)
    }
    old$adapt <- new$adapt
    old$logpost <- c(old$logpost, new$logpost)
    old$bestindex <- best_row(old)
    old
  }, fit$chains, res)
  fit$rng <- lapply(res, `[[`, "rng")
  fit$settings$niter <- fit$settings$niter + a$run$niter
  fit$settings$cores <- a$cores
  fit$settings$threads <- a$run$threads
  fit$runs <- c(fit$runs, list(c(
    list(ncomp = fit$ncomp), a$run, list(extension = TRUE)
  )))
  warn_convergence(fit)
  fit
}

# The adaptation state `adapt` of a chain of K components, its joint curve
# steps' blocks widened to cover each curve's offset and log scale when the
# chain is one of "scale" made before the steps covered them: each block of
# K + 1 (its covariance, then its log scale) becomes one of K + 3, the new
# rows and columns zero but for the squares of the height terms' own
# proposal scales on the diagonal; the log scale is kept. Otherwise `adapt`
# as it is.
widen_curve_state <- function(adapt, model, K) {
  N <- model$N
  d0 <- K + 1L
  n0 <- d0 * d0 + 1L
  cur <- adapt$curve
  if (!has_heights(model) || is.null(cur) || length(cur) != (N - 1L) * n0) {
    return(adapt)
  }
  d <- K + 3L
  adapt$curve <- unlist(lapply(seq_len(N - 1L), function(i) {
    b <- cur[(i - 1L) * n0 + seq_len(n0)]
    m <- matrix(0, d, d)
    m[seq_len(d0), seq_len(d0)] <- matrix(b[seq_len(d0 * d0)], d0, d0, byrow = TRUE)
    m[d0 + 1L, d0 + 1L] <- adapt$offset[i]^2
    m[d, d] <- adapt$logscale[i]^2
    c(as.vector(t(m)), b[n0])
  }))
  adapt
}

# The moves of whole components a fit ran: as its chains' runs took them;
# for a fit made before the chains kept their options, from the number of
# log scales its chains carry (3 per component for code 1, 5 for 3, 7 for 4;
# code 2, one component's default since 2027-01, came after the chains kept
# their options); NA when it carries none, so that the default for its size
# applies.
carried_comp_moves <- function(fit) {
  ran <- fit$chains[[1L]]$options$compmoves
  if (!is.null(ran)) {
    return(ran)
  }
  n <- length(fit$chains[[1L]]$adapt$comp)
  c(1L, 3L, 4L)[match(n, c(3L, 5L, 7L) * fit$ncomp)]
}

#' Grow a fit by one warp component
#'
#' Runs the sampler once more with one component more than `fit`, the
#' components of `fit` carrying the priors described under *Growing the
#' model* in [bexolt()]: the model's own prior under the random walk (the
#' default for every weight but `"pair"`), and 14-bin histograms of `fit`'s
#' draws without it (`weight = "pair"` or `walk = FALSE`). With the default
#' strategy, exploration chains start from the best draws of `fit`'s chains
#' with the new component drawn from its prior, and the production chains
#' continue from the best of them; with plain chains, each chain continues
#' from its own best draw and tuned proposal scales. Without `seed`, each
#' chain continues its own random stream where `fit` left it, so
#' `add_component(bexolt(..., ncomp = 1, niter = n))` gives the same fit as
#' `bexolt(..., ncomp = 2, niter = n)` with the same seed.
#'
#' @param fit A `bexolt_fit` with stored draws.
#' @param niter,nburn,nsweep Settings of the new run; by default those of the
#'   last run of `fit`, except that a `niter` given without `nburn` burns in
#'   half of it. When `fit` ran [bexolt()]'s default length, the new run
#'   takes the default length of its own model size, as
#'   `bexolt(..., ncomp = K)` would (with its default exploration, when
#'   `fit` had that): so `add_component(bexolt(y))` runs its two components
#'   for 16000 iterations with 4000 of burn-in, not the 4000 of one, and
#'   gives the fit of `bexolt(y, ncomp = 2)` with the same seed.
#' @param explore The exploration of the new run, as in [bexolt()]; by default
#'   that of `fit` (`FALSE` when `fit` ran plain chains).
#' @param cores Number of processes for the chains when no future plan is
#'   set: `getOption("mc.cores")`, or the number `fit` ran with.
#' @param seed `NULL` to continue the chains' streams, or a whole number that
#'   starts new streams from it (the session's RNG state is left as it was).
#' @inheritParams bexolt
#' @return A `bexolt_fit` with one more component.
#' @examples
#' # A second component on curves made with one: its posterior is close to
#' # its prior. A run this short has not mixed, and convergence() says so
#' # (the fit also warns, unless told not to):
#' short <- suppressWarnings(add_component(bexolt_fit, niter = 200, nburn = 100, cores = 2))
#' convergence(short)$ok
#' \donttest{
#' # At the default length of two components, 16000 iterations (about 40 s
#' # on 2 cores), these chains pass every check (the largest R-hat was
#' # 1.007); where a fit does not, extend_fit() continues its chains where
#' # they stopped (8000 more iterations here: largest R-hat 1.004):
#' fit2 <- suppressWarnings(add_component(bexolt_fit, cores = 2))
#' convergence(fit2)$ok
#' fit2 <- extend_fit(fit2, niter = 8000, cores = 2)
#' fit2
#' convergence(fit2)$ok
#' }
#' @export
add_component <- function(fit, niter = NULL,
                          nburn = NULL,
                          nsweep = fit$settings$nsweep,
                          explore = fit_explore(fit),
                          cores = getOption("mc.cores", fit$settings$cores),
                          threads = NULL, seed = NULL, verbose = FALSE,
                          progress = progress_default(), walk = fit_walk(fit)) {
  check_fit(fit)
  model <- fit$model
  K <- fit$ncomp + 1L
  if (stored_draws(fit) == 0L) {
    bexolt_abort(
      "`fit` must hold stored draws to grow from; it has none (its `nburn` >= `niter`).",
      "fit"
    )
  }
  nchain <- length(fit$chains)
  niter_given <- !is.null(niter)
  grown <- if (!niter_given) grow_length(fit, K)
  if (!is.null(grown)) {
    # A fit of bexolt()'s default length grows as bexolt() would grow it:
    # to the default length of the larger model, with the default
    # exploration when `fit` had that.
    niter <- grown$niter
    if (is.null(nburn)) nburn <- grown$nburn
    if (missing(explore) && !is.null(fit$settings$explore) &&
      is.null(as.list(fit$call)$explore)) {
      explore <- list(niter = grown$explore)
    }
  }
  if (is.null(niter)) niter <- fit$settings$niter
  if (is.null(nburn)) nburn <- if (niter_given) default_nburn(niter) else fit$settings$nburn
  a <- check_run_args(
    N = model$N, T = model$T, ncomp = K, nbump = model$B, niter = niter,
    nburn = nburn, nsweep = nsweep, priorsd = model$priorsd, chains = nchain,
    explore = explore, cores = cores, seed = seed, verbose = verbose,
    progress = progress, weight = fit_weight(fit), threads = threads, sizes = 1L,
    walk = walk
  )
  nexplore <- if (is.null(a$explore)) 0L else a$explore$chains
  streams <- list(chains = fit$rng, explore = fit$explore_rng)
  if (!is.null(a$seed) || length(streams$explore) != nexplore) {
    fresh <- split_streams(nchain, a$explore, a$seed)
    streams$explore <- fresh$explore
    if (!is.null(a$seed)) streams$chains <- fresh$chains
  }
  total <- total_iterations(1L, nchain, a$run$niter, a$explore)
  expected <- expected_seconds(model$N, model$T, model$B, K, nchain, a$run$niter,
    a$run$nsweep, a$explore, a$cores, a$run$threads, walk = a$run$mvsteps)
  new <- with_reports(a$progress, a$verbose, total, function(reporter) {
    grow_fit(model, fit, K, streams, a$run, a$cores, a$explore, reporter)
  }, expected = expected, auto = progress_auto(missing(progress)))
  new$call <- fit$call
  new$settings$weight_label <- a$weight
  warn_convergence(new)
  new
}

# The likelihood weight a fit ran with, as bexolt() takes it: its label
# ("pair", "curve") or its number. Fits made before the weight existed ran
# the model as it stands.
fit_weight <- function(fit) {
  label <- fit$settings$weight_label
  if (is.null(label)) {
    return("pair")
  }
  if (label == "number") fit$settings$weight else label
}

# The random walk a fit ran with, as bexolt() takes it: NA (the default
# count of each model size) as TRUE, so that a walk asked for under the
# weight 1, which runs none by default, is kept; a count as it is. A fit
# made before the walk existed carries none: it continues with the walk's
# default for its weight (NULL), which under a weight other than 1 is the
# walk, with a message (class bexolt_walk_message) that says so; under the
# weight 1 the default is no walk, as the fit ran.
fit_walk <- function(fit) {
  steps <- fit$settings$mvsteps
  if (!is.null(steps)) {
    return(if (is.na(steps)) TRUE else steps)
  }
  weight <- check_weight(fit_weight(fit), fit$model$N)$value
  if (weight != 1) {
    message(structure(
      class = c("bexolt_walk_message", "message", "condition"),
      list(message = paste0(
        "bexolt: `fit` was made by an earlier release, without the random walk over all ",
        "warp parameters; its chains continue with the walk's default proposals (see ",
        "\"Sampler moves\" in ?bexolt), from the walk's starting scale, as the fit carries ",
        "no tuned one (add_component() tunes it during burn-in; `walk = FALSE` there ",
        "continues without it).\n"
      ), call = NULL)
    ))
  }
  NULL
}

# The exploration settings a fit ran with, or FALSE for plain chains.
fit_explore <- function(fit) {
  if (is.null(fit$settings$explore)) FALSE else fit$settings$explore
}
