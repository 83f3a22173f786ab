# The default fitting strategy: explore, rank, then produce.
#
# A chain of this sampler stays in the mode it first falls into, and the
# posterior can hold a narrow mode at the true registration beside a wide
# one in which the noise level absorbs a misfit. So each run (each model
# size when a model grows) goes in two phases:
#
# 1. Exploration: `explore$chains` short chains on streams of their own.
#    The first starts from the library's data-derived start (interfaceRC);
#    the others from states drawn from the prior (runRC from a full state). For K > 1
#    the older components, shifts, noise level, weights and bumps of every
#    exploration chain come from the best draws of the previous run's
#    chains, taken in turn, and only the newest component is drawn.
# 2. Production: the chains are ranked by their best log posterior. Every
#    chain whose best lies within `mode_gap` of the top one holds a state
#    of the top mode; the production chains continue (runRC from a full state) from
#    these states in rank order, recycled when there are fewer than
#    `chains`, with the proposal scales the exploration tuned, and run the
#    user's `niter` and `nburn` (the scales adapt again during `nburn`).

# Two log posteriors that differ by more than this many units are taken as
# different modes: when production chains end that far apart, bexolt()
# warns, and exploration states that far below the best do not seed
# production chains. See vignette("fitting"), section "Fitting strategy".
mode_gap <- 15
walk_gap <- 5

# The exploration settings for production runs of `niter` iterations:
# `explore` is TRUE (the defaults), FALSE or NULL (plain chains) or a list
# with any of chains, niter and nburn; `n_default` is the exploration
# chains' iterations when `explore` gives none, by default a quarter of
# `niter`.
# Returns NULL for plain chains.
explore_settings <- function(explore, niter, n_default = ceiling(niter / 4)) {
  if (is.null(explore) || identical(explore, FALSE)) {
    return(NULL)
  }
  defaults <- function(n) list(chains = 8L, niter = n, nburn = n %/% 2L, align = TRUE)
  n_default <- max(1L, as.integer(n_default))
  if (isTRUE(explore)) {
    return(defaults(n_default))
  }
  known <- c("chains", "niter", "nburn", "align")
  if (!is.list(explore) || (length(explore) > 0L &&
    (is.null(names(explore)) || !all(names(explore) %in% known)))) {
    bexolt_abort(
      sprintf(
        paste0(
          "`explore` must be TRUE, FALSE or a list with any of `chains`, `niter`, ",
          "`nburn` and `align`, not %s."
        ),
        describe(explore)
      ),
      "explore"
    )
  }
  n <- if (is.null(explore$niter)) {
    n_default
  } else {
    check_count(explore$niter, "explore$niter", min = 1)
  }
  out <- defaults(n)
  if (!is.null(explore$chains)) {
    out$chains <- check_count(explore$chains, "explore$chains", min = 1, max = 1e4)
  }
  if (!is.null(explore$nburn)) {
    out$nburn <- check_count(explore$nburn, "explore$nburn", min = 0)
  }
  if (!is.null(explore$align)) out$align <- check_flag(explore$align, "explore$align")
  if (out$nburn >= out$niter) {
    bexolt_abort(
      sprintf(
        paste0(
          "`explore$nburn` must be less than `explore$niter`, so that exploration chains ",
          "store draws to rank; it is %s with `explore$niter` = %s."
        ),
        format(out$nburn), format(out$niter)
      ),
      "explore"
    )
  }
  out
}

# ---- starts drawn from the prior -------------------------------------------

# One draw from the truncated normal on [lower, upper] with mean 0, by
# inversion (one uniform per draw).
rtnorm0 <- function(n, sd, lower, upper) {
  p <- stats::runif(n, stats::pnorm(lower / sd), stats::pnorm(upper / sd))
  pmin(pmax(stats::qnorm(p) * sd, lower), upper)
}

# N-1 amplitudes from their prior (truncated normal, sd priorsd, on
# [-1, 1]), drawn again until the last curve's, minus their sum, lies in
# [-1, 1] as well. After 1000 tries (only very many curves need them) the
# draw is centred and shrunk into bounds instead.
prior_amplitudes <- function(N, priorsd) {
  for (try in seq_len(1000L)) {
    a <- rtnorm0(N - 1L, priorsd, -1, 1)
    if (abs(sum(a)) <= 1) {
      return(a)
    }
  }
  a <- c(a, 0)
  a <- a - mean(a)
  (a / max(1, max(abs(a))) * 0.999)[seq_len(N - 1L)]
}

# A starting state drawn from the prior, with the library's starting scales.
# K = 1: shifts from their truncated normal prior (sd a quarter of the time
# range times priorsd, on +-a quarter of it), amplitudes as above, the
# component's left end, centre and right end as three ordered uniforms on
# the range the sampler allows (10% beyond the data on each side), the noise
# level and the bump weights log-uniform on [yrange/50, yrange/5]; bumps
# start where the user's run starts them. K > 1: `base` (a state of K-1
# components with its tuned scales) gives everything but the newest
# component, which is drawn as for K = 1.
prior_state <- function(model, K, base = NULL) {
  N <- model$N
  B <- model$B
  r <- model$ranges
  q <- model_shift_bound(model) * r$trange
  ends <- sort(stats::runif(3L, r$tmin - 0.1 * r$trange, r$tmax + 0.1 * r$trange))
  amp <- prior_amplitudes(N, model$priorsd)
  loguniform <- function(n) r$yrange * exp(stats::runif(n, log(1 / 50), log(1 / 5)))
  sc <- newest_scales(N, r)
  if (K == 1L) {
    shift <- rtnorm0(N - 1L, 0.25 * r$trange * model$priorsd, -q, q)
    sigma <- loguniform(1L)
    vweight <- loguniform(B)
    theta <- join_theta(list(
      centre = ends[2], left = ends[1], right = ends[3],
      amp = matrix(amp, nrow = 1L), sigma = sigma
    ))
    scale <- library_start(model)$scale
    vbump <- as.vector(t(model$bumpstart))
  } else {
    old <- split_theta(base$theta, N, K - 1L)
    olds <- split_theta(base$scale, N, K - 1L)
    theta <- join_theta(list(
      centre = c(old$centre, ends[2]), left = c(old$left, ends[1]),
      right = c(old$right, ends[3]), amp = rbind(old$amp, amp), sigma = old$sigma
    ))
    scale <- join_theta(list(
      centre = c(olds$centre, sc$position), left = c(olds$left, sc$position),
      right = c(olds$right, sc$position), amp = rbind(olds$amp, sc$amp),
      sigma = olds$sigma
    ))
    shift <- base$shift
    vweight <- base$vweight
    vbump <- base$vbump
  }
  # The shifts' tuned scales carry over a change of model size; the walk's
  # covariance, whose size changes, starts afresh.
  adapt <- if (K > 1L && !is.null(base$adapt$shift)) list(shift = base$adapt$shift)
  list(
    state = list(theta = theta, shift = shift, vweight = vweight, vbump = vbump),
    scales = start_scales(scale, model, adapt)
  )
}

# ---- the two phases ---------------------------------------------------------

# The pre-aligned starts of one model size (R/prealign.R): for K = 1 from
# the data, for K > 1 with the newest component placed on the best state of
# `prev` (the fit of K-1 components). Each is completed with the bumps and
# weights of the run: those of the user's start for K = 1, those of the best
# state for K > 1; with `joint`, the joint placements of K components
# (R/handover.R) come first. Errors are not caught here: an interrupt or a time limit
# that strikes during the search must end the fit.
aligned_starts <- function(model, prev, K, ncand = 3L, joint = FALSE) {
  base <- NULL
  if (K > 1L) {
    best <- vapply(prev$chains, function(ch) max(ch$logpost), numeric(1))
    top <- prev$chains[[which.max(best)]]
    base <- chain_state(top, best_row(top))
  }
  y <- prealign_values(model)
  starts <- if (K == 1L) {
    prealign_start(model$time, y, ncand)
  } else {
    grown <- prealign_grow(model$time, y, base, ncand)
    if (joint) c(joint_starts(model, K, y), grown) else grown
  }
  lapply(starts, function(st) {
    if (K == 1L) {
      st[c("vweight", "vbump")] <- library_start(model)[c("vweight", "vbump")]
    } else {
      st$vweight <- base$vweight
      st$vbump <- base$vbump
    }
    st
  })
}

# The exploration of one model size: one job per exploration chain. `prev`
# is the fit of K-1 components (NULL for K = 1); `rng` holds the streams and
# `run` the exploration's per-chain settings. The first chains start from
# the pre-aligned `starts` (at most all but two chains), the next from the
# library's data-derived start (K = 1) or a prior draw of the newest
# component, the rest from prior draws. Returns the jobs with `start`, how
# each chain started.
explore_jobs <- function(model, prev, K, rng, run, priortab, starts = list()) {
  nprev <- if (K > 1L) length(prev$chains) else 0L
  n <- length(rng)
  starts <- starts[seq_len(min(length(starts), max(0L, n - 2L)))]
  na <- length(starts)
  jobs <- lapply(seq_len(n), function(e) {
    label <- chain_label(K, "exploration", e, n)
    if (e <= na) {
      st <- starts[[e]]
      return(chain_job(model, K, run, priortab, rng[[e]], "state",
        state = st[state_parts],
        scales = start_scales(st$scale, model), label = label
      ))
    }
    base <- NULL
    if (K > 1L) {
      ch <- prev$chains[[(e - na - 1L) %% nprev + 1L]]
      base <- chain_state(ch, best_row(ch))
    }
    chain_job(model, K, run, priortab, rng[[e]],
      kind = if (e == na + 1L && K == 1L) "data" else "prior", start = base,
      label = label
    )
  })
  attr(jobs, "start") <- c(
    vapply(starts, function(st) if (identical(st$kind, "joint")) "joint" else "aligned", ""),
    if (K == 1L) "data" else "prior",
    rep("prior", n - na - 1L)
  )
  jobs
}

# Which exploration chain each of `nchain` production chains continues
# from: the chains within `gap` of the best, in rank order, recycled.
# With the random walk the exploration chains come much nearer their mode's
# peak, and a chain 5 or more units below the best sits in another mode
# (on the Berkeley girls one 14 units below held its production chain
# there, 18 units below the others), so the gap is `walk_gap` then.
# The components are exchangeable: two chains can hold the same mode with
# their components in another order, and chains that continue from both
# would never agree. `labels` (one string per chain, see
# component_order()), when given, keeps only the chains whose components
# lie in the best chain's order.
production_sources <- function(best, nchain, gap = mode_gap, labels = NULL) {
  ranked <- order(best, decreasing = TRUE)
  top <- ranked[best[ranked] >= best[ranked[1L]] - gap]
  if (!is.null(labels)) top <- top[labels[top] == labels[ranked[1L]]]
  top[(seq_len(nchain) - 1L) %% length(top) + 1L]
}

# The order of each chain's components along the time axis at its best
# state (their centres ranked), as one string per chain.
component_order <- function(chains, K) {
  vapply(chains, function(ch) {
    paste(order(ch$theta[best_row(ch), seq_len(K)]), collapse = ",")
  }, character(1))
}

production_jobs <- function(model, K, explored, sources, rng, run, priortab) {
  n <- length(rng)
  # One set of hops for all chains, found from each of their starts
  # (R/handover.R, "hops of curves"): a hop found from one state serves the
  # chains in the other state too, in reverse.
  hops <- NULL
  if (hops_on(run) && n > 0L) {
    hops <- merge_hops(lapply(unique(sources[seq_len(n)]), function(e) {
      curve_hops(model, K, chain_state(explored[[e]], best_row(explored[[e]])))
    }))
  }
  lapply(seq_len(n), function(c) {
    ch <- explored[[sources[c]]]
    s <- chain_state(ch, best_row(ch))
    if (!is.null(hops) || !is.null(s$adapt$hop)) s$adapt$hop <- hops
    chain_job(model, K, run, priortab, rng[[c]], "state",
      state = s[state_parts],
      scales = start_scales(s$scale, model, s$adapt),
      label = chain_label(K, "production", c, n)
    )
  })
}

# What a fit records of one exploration: the best log posterior of every
# exploration chain (the mode it found), how it started, the winner and the
# exploration chain each production chain continued from.
explore_record <- function(K, explored, sources, start) {
  best <- vapply(explored, function(ch) max(ch$logpost), numeric(1))
  winner <- which.max(best)
  if (!length(winner)) winner <- 1L
  list(
    ncomp = K,
    logpost = best,
    start = start,
    winner = winner,
    best = c(chain_state(explored[[winner]], best_row(explored[[winner]])),
      logpost = best[winner]),
    sources = sources
  )
}

# ---- chains in other modes --------------------------------------------------

# How far below the best exploration chain a production chain may start
# (see production_sources()).
source_gap <- function(run) if (older_prior(run) == "model") walk_gap else mode_gap

# Whether the production runs again, and from where: `found` holds the
# production chains (the first `nprod`) and the jump chains of K
# components. When a production chain's best log posterior is more than the
# mode gap below the best of all, when a production chain began its draws in
# another mode (late_chains()), or when the production chains hold their
# components in different orders, the sources of the `nchain` new
# production chains (indices into `found`, see production_sources());
# otherwise NULL.
rerun_sources <- function(found, nprod, nchain, gap, K = 1L, trange = 1) {
  top <- vapply(found, function(ch) max(ch$logpost), numeric(1))
  prod <- seq_len(nprod)
  apart <- max(top) > min(top[prod]) + mode_gap || late_chains(found[prod])
  if (!apart && !swapped_chains(found[prod], K, trange)) {
    return(NULL)
  }
  production_sources(top, nchain, gap, component_order(found, K))
}

# Whether one of `chains` began its stored draws in another mode: the mean
# log posterior of its first tenth more than the mode gap below the highest
# mean of any chain's second half. Such a chain ended its burn-in where the
# others never go, and it may take most of its run to leave.
late_chains <- function(chains) {
  lp <- lapply(chains, `[[`, "logpost")
  if (any(lengths(lp) < 10L)) {
    return(FALSE)
  }
  first <- vapply(lp, function(x) mean(x[seq_len(ceiling(length(x) / 10))]), numeric(1))
  later <- vapply(lp, function(x) mean(x[-seq_len(floor(length(x) / 2))]), numeric(1))
  any(first < max(later) - mode_gap)
}

# Whether some of `chains` hold the same components as the best one in
# another order: the chains' mean centres, put in some other order, come
# more than twice as near the best chain's than as they stand, which are
# more than a tenth of the time range `trange` away. A component the curves
# do not need wanders past the others within every chain: its mean centre
# differs between chains, but no order brings it nearer.
swapped_chains <- function(chains, K, trange) {
  if (K < 2L || length(chains) < 2L) {
    return(FALSE)
  }
  means <- lapply(chains, function(ch) colMeans(ch$theta[, seq_len(K), drop = FALSE]))
  top <- vapply(chains, function(ch) max(ch$logpost), numeric(1))
  ref <- means[[which.max(top)]]
  orders <- all_orders(K)[-1L]
  any(vapply(means, function(m) {
    as_is <- sum(abs(m - ref))
    best <- min(vapply(orders, function(o) sum(abs(m[o] - ref)), numeric(1)))
    as_is > 0.1 * trange && best < as_is / 2
  }, logical(1)))
}

# Every order of 1..K, the identity first.
all_orders <- function(K) {
  if (K == 1L) {
    return(list(1L))
  }
  out <- list()
  for (o in all_orders(K - 1L)) {
    for (p in rev(seq_len(K))) out[[length(out) + 1L]] <- append(o, K, after = p - 1L)
  }
  out
}
