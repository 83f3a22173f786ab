# Replica exchange (parallel tempering) over a ladder of likelihood weights.
#
# temper_chain(data, K, priortab, start, scales, weights, nswap, segment,
#              nburn, nsweep = 1L, target = data$N / 2, rng = NULL,
#              threads = 1L, verbose = FALSE)
#
#   data      the model's data as the chain jobs carry it: time, y, N, T, B,
#             bumpstart, priorsd.
#   K         number of warp components; priortab the library's prior tables.
#   start     a full state (theta, shift, vweight, vbump) that every rung
#             starts from, or a list of such states, one per rung.
#   scales    proposal scales (theta, vbump, vweight) as continue_rc() takes
#             them, or a list of them, one per rung.
#   weights   the ladder: likelihood weights, positive and strictly
#             increasing, the target weight last (temper_ladder() makes a
#             geometric one).
#   nswap     rounds of swap proposals; each rung runs nswap + 1 segments.
#   segment   iterations per segment. The first segment runs nburn more, in
#             which the scales adapt; later segments run with nburn = 0 and
#             the scales each rung tuned, so a rung runs
#             nburn + (nswap + 1) * segment iterations in all.
#   target    the weight the draws are for; must be the last rung.
#   rng       NULL: everything is drawn from the session's generator as it
#             stands (so set.seed() fixes a run). A .Random.seed vector (a
#             stream from rng_streams()): the run draws from that stream and
#             the session's generator is left as it was.
#   threads   threads per likelihood evaluation (the draws do not depend on it).
#
# One replica per rung targets log prior + w * loglik. Between segments the
# whole states of neighbouring rungs are proposed for exchange, with the
# exact Metropolis acceptance exp((w_i - w_j) * (L(x_j) - L(x_i))), L the
# unweighted log-likelihood: rounds alternate between the pairs (1,2),
# (3,4), ... and (2,3), (4,5), ..., one uniform per pair in rung order.
# States move; proposal scales stay with their rung, since they were tuned
# to its weight. Within a round all rungs run their segment first, in rung
# order, then the uniforms are drawn, so the stream is consumed in one fixed
# order.
#
# Returns the target rung's stored rows in the shape of a chain of
# run_chain_job(): theta, shift, vweight, vbump (one row per stored draw,
# (nswap + 1) * segment rows), tunedscale (the target rung's, as tuned in the
# first segment), bestindex (1-based, highest logpost), logpost (log prior +
# target * loglik of every row) and rng (the generator's state at the end);
# and besides
#   weights  the ladder;
#   swaps    a data frame with one row per neighbouring pair: lower and upper
#            weight, proposed, accepted and rate;
#   loglik   a (nswap + 1) x R matrix: the unweighted log-likelihood of each
#            rung's state at the end of each segment, before the swaps;
#   moves    an nswap x (R - 1) logical matrix: whether round s exchanged the
#            states of rungs i and i + 1 (NA where that pair was not proposed);
#   best     the best state the target rung held (theta, shift, vweight,
#            vbump, scale) with its logpost;
#   rungs    per rung its state at the end and its scales, so that a run can
#            be continued.
# The proposal scales of the bump points and weights are not reported by the
# library; every segment starts them from `scales` again.

# A geometric ladder of n weights from `lowest` up to `target`, both ends
# exact, the target last.
temper_ladder <- function(target, n, lowest = 0.1) {
  target <- check_positive(target, "target")
  n <- check_count(n, "n", min = 1)
  if (n == 1L) {
    return(target)
  }
  lowest <- check_number(lowest, "lowest", min = 0, max = target, min_open = TRUE)
  out <- exp(seq(log(lowest), log(target), length.out = n))
  out[c(1L, n)] <- c(lowest, target)
  out
}

check_ladder <- function(weights, target) {
  ok <- is.numeric(weights) && length(weights) >= 1L && all(is.finite(weights))
  if (!ok) {
    bexolt_abort(
      sprintf("`weights` must be one or more finite numbers, not %s.", describe(weights)),
      "weights"
    )
  }
  if (any(weights <= 0)) {
    bexolt_abort(
      sprintf(
        "`weights` must all be positive; weight %d is %s.",
        which(weights <= 0)[1L], format(weights[weights <= 0][1L])
      ),
      "weights"
    )
  }
  if (any(diff(weights) <= 0)) {
    i <- which(diff(weights) <= 0)[1L]
    bexolt_abort(
      sprintf(
        "`weights` must increase strictly; weight %d (%s) is not above weight %d (%s).",
        i + 1L, format(weights[i + 1L]), i, format(weights[i])
      ),
      "weights"
    )
  }
  target <- check_positive(target, "target")
  last <- weights[length(weights)]
  if (abs(last - target) > 1e-12 * target) {
    bexolt_abort(
      sprintf(
        "`weights` must end with the target weight %s; its last rung is %s.",
        format(target), format(last)
      ),
      "weights"
    )
  }
  as.double(weights)
}

# `x` as one entry per rung: a single state (or set of scales), recognised
# by its `theta`, is recycled; a list must hold one per rung.
per_rung <- function(x, R, arg) {
  if (is.list(x) && !is.null(x$theta)) {
    return(rep(list(x), R))
  }
  if (!is.list(x) || length(x) != R || !all(vapply(x, function(e) {
    is.list(e) && !is.null(e$theta)
  }, logical(1)))) {
    bexolt_abort(
      sprintf(
        "`%s` must be one state with `theta` or a list of %d of them (one per rung), not %s.",
        arg, R, describe(x)
      ),
      arg
    )
  }
  x
}

# Which neighbouring pairs (lower rung index) round `round` proposes.
swap_pairs <- function(round, R) {
  if (R < 2L) {
    return(integer(0))
  }
  seq.int(if (round %% 2L == 1L) 1L else 2L, R - 1L, by = 2L)
}

# The Metropolis decision for one proposed exchange of the states of the
# rungs with weights wi and wj and unweighted log-likelihoods Li and Lj,
# given a uniform u: TRUE exchanges them.
swap_accept <- function(wi, wj, Li, Lj, u) {
  log(u) < (wi - wj) * (Lj - Li)
}

temper_chain <- function(data, K, priortab, start, scales, weights, nswap, segment,
                         nburn, nsweep = 1L, target = data$N / 2, rng = NULL,
                         threads = 1L, verbose = FALSE) {
  weights <- check_ladder(weights, target)
  R <- length(weights)
  nswap <- check_count(nswap, "nswap", min = 0)
  segment <- check_count(segment, "segment", min = 1)
  nburn <- check_count(nburn, "nburn", min = 0)
  states <- per_rung(start, R, "start")
  rscales <- per_rung(scales, R, "scales")
  if (!is.null(rng)) {
    withr::local_preserve_seed()
    assign(".Random.seed", rng, envir = globalenv())
  }
  d <- data
  # The unweighted log-likelihood of the rows of `ch`: the library's log
  # posterior at weight 2 minus that at weight 1.
  loglik_of <- function(ch) {
    at <- function(w) {
      logpost_rc(
        tobs = d$time, yobs = d$y, N = d$N, T = d$T, K = K, B = d$B,
        priorsd = d$priorsd, priortab = priortab, theta = ch$theta,
        shift = ch$shift, vweight = ch$vweight, vbump = ch$vbump, weight = w
      )
    }
    at(2) - at(1)
  }
  run_segment <- function(r, first) {
    burn <- if (first) nburn else 0L
    go <- function() {
      continue_rc(
        tobs = d$time, yobs = d$y, N = d$N, T = d$T, K = K, B = d$B,
        niter = burn + segment, nburn = burn, nsweep = nsweep,
        priorsd = d$priorsd, priortab = priortab, state = states[[r]],
        scales = rscales[[r]], weight = weights[r], threads = threads
      )
    }
    if (isTRUE(verbose)) {
      return(go())
    }
    utils::capture.output(out <- go())
    out
  }
  last_state <- function(ch) {
    n <- nrow(ch$theta)
    list(
      theta = ch$theta[n, ], shift = ch$shift[n, ], vweight = ch$vweight[n, ],
      vbump = ch$vbump[n, ]
    )
  }

  nseg <- nswap + 1L
  kept <- vector("list", nseg)
  loglik <- matrix(NA_real_, nseg, R)
  proposed <- accepted <- integer(max(R - 1L, 0L))
  moves <- matrix(NA, nswap, max(R - 1L, 0L))
  tuned <- NULL
  for (s in seq_len(nseg)) {
    ends <- vector("list", R)
    for (r in seq_len(R)) {
      ch <- run_segment(r, s == 1L)
      if (s == 1L) rscales[[r]]$theta <- ch$tunedscale
      if (r == R) {
        kept[[s]] <- ch
        if (s == 1L) tuned <- ch$tunedscale
      }
      states[[r]] <- last_state(ch)
      ends[[r]] <- ch
    }
    loglik[s, ] <- vapply(ends, function(ch) {
      n <- nrow(ch$theta)
      loglik_of(lapply(ch[c("theta", "shift", "vweight", "vbump")], function(m) {
        m[n, , drop = FALSE]
      }))
    }, numeric(1))
    if (s == nseg) break
    L <- loglik[s, ]
    for (i in swap_pairs(s, R)) {
      j <- i + 1L
      proposed[i] <- proposed[i] + 1L
      moves[s, i] <- swap_accept(weights[i], weights[j], L[i], L[j], stats::runif(1L))
      if (moves[s, i]) {
        accepted[i] <- accepted[i] + 1L
        states[c(i, j)] <- states[c(j, i)]
        L[c(i, j)] <- L[c(j, i)]
      }
    }
  }

  out <- lapply(c(theta = "theta", shift = "shift", vweight = "vweight", vbump = "vbump"),
    function(part) do.call(rbind, lapply(kept, `[[`, part)))
  out$logpost <- logpost_rc(
    tobs = d$time, yobs = d$y, N = d$N, T = d$T, K = K, B = d$B,
    priorsd = d$priorsd, priortab = priortab, theta = out$theta, shift = out$shift,
    vweight = out$vweight, vbump = out$vbump, weight = weights[R]
  )
  out$tunedscale <- tuned
  out$bestindex <- best_row(out)
  out$rng <- get(".Random.seed", envir = globalenv())
  out$weights <- weights
  out$swaps <- data.frame(
    lower = weights[-R], upper = weights[-1L], proposed = proposed,
    accepted = accepted, rate = ifelse(proposed > 0L, accepted / proposed, NA_real_)
  )
  out$loglik <- loglik
  out$moves <- moves
  b <- out$bestindex
  out$best <- c(
    chain_state(list(
      theta = out$theta, shift = out$shift, vweight = out$vweight, vbump = out$vbump,
      tunedscale = tuned
    ), b),
    list(logpost = out$logpost[b])
  )
  out$rungs <- lapply(seq_len(R), function(r) {
    list(weight = weights[r], state = states[[r]], scales = rscales[[r]])
  })
  out
}
