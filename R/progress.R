# Progress of a fit, reported through progressr in the user's session.
#
# One progressor counts every iteration of every chain of one call (all
# exploration and production runs of all model sizes), and each report names
# the run and the chain: "K = 2, production chain 3 of 4: 1500 of 2000
# iterations". The compiled code calls back on the thread that runs the
# chain; forked chains write their counts to files this session reads (see
# run_forked()), and future workers' reports are relayed by progressr.

# The default of the `progress` argument: on in interactive sessions, off in
# scripts and tests; the option bexolt.progress overrides both.
progress_default <- function() {
  getOption(
    "bexolt.progress",
    interactive() && !identical(Sys.getenv("TESTTHAT"), "true")
  )
}

# Whether a fit may write plain progress lines on its own: the caller left
# `progress` at its default and the option bexolt.progress is not set.
progress_auto <- function(progress_missing) {
  progress_missing && is.null(getOption("bexolt.progress"))
}

# Calls code(reporter) with a reporter for `total` iterations. Without
# `progress` but with `auto` (the caller did not set it, nor the option
# bexolt.progress), a fit expected to take over 30 seconds (`expected`, at
# most; the option bexolt.plain_after changes the 30) reports in plain lines (see plain_reporter(), which takes `plan` and
# `search`). With
# `progress`, the reports go to the user's global progressr handlers when
# those are on, otherwise to progressr::with_progress() with the user's
# handlers (progressr::handlers()), shown only once the fit has run for
# getOption("progressr.enable_after", 3) seconds.
with_reports <- function(progress, verbose, total, code, expected = 0, auto = FALSE,
                         plan = NULL, search = NULL) {
  if (!progress) {
    if (auto && expected > getOption("bexolt.plain_after", 30)) {
      return(code(plain_reporter(total, expected, plan, search)))
    }
    return(code(list(p = NULL, verbose = verbose)))
  }
  run <- function() {
    code(list(p = progressr::progressor(steps = total), verbose = verbose))
  }
  if (isTRUE(progressr::handlers(global = NA))) {
    return(run())
  }
  withr::with_options(
    list(progressr.enable_after = getOption("progressr.enable_after", 3)),
    progressr::with_progress(run(), enable = TRUE)
  )
}

# The iterations of one call: every exploration and production chain of
# each model size it runs.
total_iterations <- function(nsizes, chains, niter, explore) {
  per <- chains * niter
  if (!is.null(explore)) per <- per + explore$chains * explore$niter
  nsizes * per
}

# The callback of one chain: passes the iterations done since its last
# report to the progressor, with the chain's label and its total.
chain_report <- function(reporter, job) {
  p <- reporter$p
  if (is.null(p)) {
    return(NULL)
  }
  last <- 0
  niter <- job$options$niter
  function(done) {
    p(
      amount = done - last,
      message = sprintf("%s: %s of %s iterations", job$label, format(done), format(niter))
    )
    last <<- done
    invisible(NULL)
  }
}

# Reports, in this session, that a chain has finished (verbose only).
chain_done <- function(reporter, job, out) {
  if (isTRUE(reporter$verbose)) {
    best <- if (length(out$logpost)) format(max(out$logpost), digits = 6) else "none stored"
    message(sprintf(
      "bexolt: %s ran %s iterations; best log posterior %s",
      job$label, format(job$options$niter), best
    ))
  }
  invisible(NULL)
}

# The label of chain `c` of `n` in one run of K components; `phase` is
# "exploration", "production", "extension" or "" for plain chains.
chain_label <- function(K, phase, c, n) {
  sprintf("K = %d, %schain %d of %d", K, if (nzchar(phase)) paste0(phase, " ") else "", c, n)
}

# A verbose line about a run, in this session.
say <- function(reporter, ...) {
  if (isTRUE(reporter$verbose)) message("bexolt: ", sprintf(...))
  invisible(NULL)
}

# ---- plain lines for long fits in scripts ---------------------------------------

# Seconds one thread takes per point scored and per evaluation of the log
# posterior (see iteration_seconds()): fitted to single-chain runs on one
# thread of 6, 20 and 40 curves of 40 points with one to five components,
# which the model then follows within a factor of 1.4 (3.3 ns and 19 us).
# They give the estimate a fit announces before it starts; once chains
# report, the estimate follows the measured iterations (see
# plain_reporter()).
sweep_point_seconds <- 3.3e-9
sweep_eval_seconds <- 1.9e-5

# Seconds a chain of K components takes per iteration on one thread: each
# sweep makes one-curve steps for the N-1 free shifts and the K(N-1) free
# amplitudes, each scoring the curve against the others both ways, old and
# new (4 T (N-1) points), and steps of all curves (T N (N-1) points) for
# the 3K centres and ends, the noise, 2B bump terms, the random walk's
# `walk` proposals (NA for walk_steps()) and the moves of whole components
# (3, 5, 6 or 8 per component for the codes 1 to 4 of comp_moves()), and,
# where curve_steps() has them, one more one-curve step per free curve.
# `threads` inside a chain pay about threads^0.6 on the points.
iteration_seconds <- function(N, T, B, K, nsweep, threads = 1L, walk = 0L) {
  steps <- if (is.na(walk)) walk_steps(N, K) else walk
  moves <- c(3, 5, 6, 8)[comp_moves(K)]
  one <- (N - 1) * (1 + K + curve_steps(N))
  all <- 3 * K + 1 + 2 * B + steps + K * moves
  points <- one * 4 * T * (N - 1) + all * T * N * (N - 1)
  nsweep * (points * sweep_point_seconds / max(1, threads)^0.6 + (one + all) * sweep_eval_seconds)
}

# The runs of a fit in the order they run, one row each: model size K, phase
# ("exploration", or "production" for the chains that keep draws), chains,
# iterations of each, and `rate`, the expected seconds of wall time per
# chain iteration when the chains run `cores` at a time. `stages` holds,
# per model size, `run` (its niter) and `explore` (NULL for plain chains).
fit_plan <- function(N, T, B, stages, chains, nsweep, cores, threads = 1L, walk = 0L) {
  cores <- max(1L, cores)
  rows <- list()
  add <- function(K, phase, n, niter) {
    per <- iteration_seconds(N, T, B, K, nsweep, threads, walk)
    rows[[length(rows) + 1L]] <<- data.frame(
      K = K, phase = phase, chains = n, niter = niter,
      rate = ceiling(n / cores) * per / n
    )
  }
  for (K in seq_along(stages)) {
    st <- stages[[K]]
    if (!is.null(st$explore)) add(K, "exploration", st$explore$chains, st$explore$niter)
    add(K, "production", chains, st$run$niter)
  }
  do.call(rbind, rows)
}

# The expected run time of the sizes `sizes` of a fit, run with the same
# settings (see fit_plan()).
expected_seconds <- function(N, T, B, sizes, chains, niter, nsweep, explore, cores,
                             threads = 1L, walk = 0L) {
  st <- list(run = list(niter = niter), explore = explore)
  plan <- fit_plan(N, T, B, rep(list(st), max(sizes)), chains, nsweep, cores, threads, walk)
  plan <- plan[plan$K %in% sizes, ]
  sum(plan$rate * plan$chains * plan$niter)
}

# A duration for a message: seconds, minutes or hours.
format_seconds <- function(s) {
  if (!is.finite(s)) {
    return("?")
  }
  if (s < 90) {
    return(sprintf("%.0f s", s))
  }
  if (s < 600) {
    return(sprintf("%.1f min", s / 60))
  }
  if (s < 5400) {
    return(sprintf("%.0f min", s / 60))
  }
  sprintf("%.1f h", s / 3600)
}

# Tells the reporter of an ncomp = "auto" search that it will run at least
# `upto` model sizes (see plain_reporter()).
plan_sizes <- function(reporter, upto) {
  if (is.function(reporter$sizes)) reporter$sizes(upto)
  invisible(NULL)
}

# The expected time of a fit as it runs, from its `plan` (see fit_plan()):
# the planned work not yet done at the model's rates, each corrected by the
# ratio of measured to expected time of the work done so far. A size that
# has run long enough to be timed (`settle` seconds) takes its own ratio;
# the sizes after it take that of the last timed size. Work beyond the plan
# (another production run, chains from moved states) joins the plan when
# it is seen. `upto` is the number of model sizes planned (an ncomp =
# "auto" search stops when a component does not pay).
progress_estimate <- function(plan, upto = NULL, settle = 2) {
  sizes <- if (all(is.na(plan$K))) 1L else max(plan$K)
  if (is.null(upto)) upto <- sizes
  plan$done <- 0
  plan$seen <- plan$chains * plan$niter
  spent <- numeric(sizes)
  extra <- list()
  row_of <- function(K, phase) {
    if (all(is.na(plan$K))) {
      return(1L)
    }
    if (phase %in% c("jump", "exploration")) {
      r <- which(plan$K == K & plan$phase == "exploration")
      if (length(r)) {
        return(r)
      }
    }
    which(plan$K == K & plan$phase == "production")
  }
  list(
    # `amount` chain iterations done by a chain of size K (NA: unknown) in
    # `phase`, of a run of `niter` iterations, reported `dt` seconds after
    # the report before it.
    add = function(amount, K, phase, niter, dt, jump_new = FALSE) {
      r <- row_of(K, phase)
      if (length(r) != 1L) {
        return(invisible(NULL))
      }
      plan$done[r] <<- plan$done[r] + amount
      if (jump_new && is.finite(niter)) plan$seen[r] <<- plan$seen[r] + niter
      # A production run beyond the plan: another run of the same chains.
      while (plan$done[r] > plan$seen[r]) {
        plan$seen[r] <<- plan$seen[r] + plan$chains[r] * plan$niter[r]
      }
      k <- if (is.na(plan$K[r])) 1L else plan$K[r]
      spent[k] <<- spent[k] + dt
      invisible(NULL)
    },
    sizes = function(n) {
      upto <<- max(upto, min(n, sizes))
      invisible(NULL)
    },
    # list(total, share): the expected seconds of the whole fit, given
    # `elapsed` seconds so far, and the share of it done.
    now = function(elapsed) {
      keep <- is.na(plan$K) | plan$K <= upto
      p <- plan[keep, ]
      ks <- if (all(is.na(p$K))) rep(1L, nrow(p)) else p$K
      ratio <- rep(NA_real_, max(ks))
      for (k in seq_along(ratio)) {
        model <- sum((p$done * p$rate)[ks == k])
        if (spent[k] >= settle && model > 0) ratio[k] <- spent[k] / model
      }
      last <- NA_real_
      for (k in seq_along(ratio)) {
        if (is.na(ratio[k])) ratio[k] <- last else last <- ratio[k]
      }
      first <- ratio[!is.na(ratio)][1]
      ratio[is.na(ratio)] <- if (is.na(first)) 1 else first
      left <- sum(pmax(0, p$seen - p$done) * p$rate * ratio[ks])
      list(total = elapsed + left, share = elapsed / (elapsed + left), left = left)
    },
    planned = function() {
      p <- plan[is.na(plan$K) | plan$K <= upto, ]
      sum(p$chains * p$niter * p$rate)
    }
  )
}

# The size, phase, chain and run length a chain's progress report names:
# "K = 2, production chain 3 of 4: 1500 of 2000 iterations".
parse_report <- function(message) {
  K <- suppressWarnings(as.integer(sub("^K = (\\d+),.*", "\\1", message)))
  phase <- if (grepl("^K = \\d+, (\\w+) chain", message)) {
    sub("^K = \\d+, (\\w+) chain.*", "\\1", message)
  } else {
    "production"
  }
  chain <- suppressWarnings(as.integer(sub(".* chain (\\d+) of.*", "\\1", message)))
  niter <- suppressWarnings(as.numeric(sub(".* of (\\d+) iterations$", "\\1", message)))
  list(K = K, phase = phase, chain = chain, niter = niter)
}

# A reporter that writes plain lines (messages) for a script: one when the
# fit starts, with the expected run time from the model of the sampler's
# cost (see fit_plan()), the verbose lines of each run and chain, and then,
# at most every max(10 s, a twentieth of the expected time), the share of
# the fit done, the time so far and the expected time in all, corrected
# from the measured iterations (see progress_estimate()). Without a `plan`
# the fit is one run of `expected` seconds. `search`, for an ncomp = "auto"
# search, is the number of sizes it runs at least: the estimate covers
# those, and grows with the search. `clock` gives the time.
plain_reporter <- function(total, expected, plan = NULL, search = NULL, clock = Sys.time) {
  if (is.null(plan)) {
    plan <- data.frame(K = NA_integer_, phase = "production", chains = 1, niter = total,
      rate = expected / total)
  }
  est <- progress_estimate(plan, upto = search)
  first <- est$planned()
  if (is.null(search)) {
    message(sprintf(
      paste0(
        "bexolt: this fit is expected to take about %s (%s iterations over all chains), ",
        "a first estimate that the progress lines correct from the measured iterations; ",
        "progress = FALSE or options(bexolt.progress = FALSE) turns these lines off."
      ),
      format_seconds(first), format(total)
    ))
  } else {
    message(sprintf(
      paste0(
        "bexolt: this search is expected to take about %s for %d model sizes, and up to %s ",
        "if it grows to %d components, a first estimate that the progress lines correct ",
        "from the measured iterations; progress = FALSE or options(bexolt.progress = FALSE) ",
        "turns these lines off."
      ),
      format_seconds(first), search, format_seconds(expected), max(plan$K)
    ))
  }
  start <- clock()
  every <- max(10, first / 20)
  last <- 0
  prev <- 0
  jumps <- character(0)
  p <- function(amount = 1, message = "") {
    el <- as.numeric(difftime(clock(), start, units = "secs"))
    r <- parse_report(message)
    jump_new <- FALSE
    if (identical(r$phase, "jump")) {
      id <- paste(r$K, r$chain)
      jump_new <- !(id %in% jumps)
      jumps <<- c(jumps, if (jump_new) id)
    }
    est$add(amount, r$K, r$phase, r$niter, el - prev, jump_new)
    prev <<- el
    if (el - last >= every) {
      last <<- el
      now <- est$now(el)
      message(sprintf(
        "bexolt: %s (%.0f%% of the fit, %s so far, about %s in all, %s left, as measured so far)",
        message, 100 * now$share, format_seconds(el), format_seconds(now$total),
        format_seconds(now$left)
      ))
    }
    invisible(NULL)
  }
  list(p = p, verbose = TRUE, sizes = est$sizes)
}
