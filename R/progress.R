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
# bexolt.progress), a fit expected to take over 30 seconds reports in plain
# lines (see plain_reporter()). With
# `progress`, the reports go to the user's global progressr handlers when
# those are on, otherwise to progressr::with_progress() with the user's
# handlers (progressr::handlers()), shown only once the fit has run for
# getOption("progressr.enable_after", 3) seconds.
with_reports <- function(progress, verbose, total, code, expected = 0, auto = FALSE) {
  if (!progress) {
    if (auto && expected > 30) {
      return(code(plain_reporter(total, expected)))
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

# Seconds one thread takes per point scored in a sweep and per evaluation
# of the log posterior beyond its points (see expected_seconds()), measured
# on one thread with the default likelihood weight: 2.0 ns per point at 100
# curves of 100 points and 2.7 ns at 30, about 3 us per evaluation at 4 to
# 12 curves; taken a little higher, as a shared machine runs slower.
sweep_point_seconds <- 2.5e-9
sweep_eval_seconds <- 3e-6

# The expected run time of a fit: per model size K in `sizes`, the
# production and exploration chains' iterations (run `cores` at a time) at
# the cost of a sweep, which scores T(N-1) points for each of its 2N-1
# one-curve steps four times over and N times for each of its K + 3 + 2B
# steps of all curves or of the noise, and the random walk's proposals
# (`walk` per sweep, NA for walk_steps()), each of all curves; `threads`
# inside a chain pay about threads^0.6.
expected_seconds <- function(N, T, B, sizes, chains, niter, nsweep, explore, cores,
                             threads = 1L, walk = 0L) {
  cores <- max(1L, cores)
  per_iter <- function(K) {
    steps <- if (is.na(walk)) walk_steps(N, K) else walk
    points <- T * (N - 1) * (4 * (2 * N - 1) + N * (K + 3 + 2 * B + steps))
    evals <- 2 * N + K + 2 + 2 * B + steps
    nsweep * (points * sweep_point_seconds / max(1, threads)^0.6 + evals * sweep_eval_seconds)
  }
  wall <- 0
  for (K in sizes) {
    wall <- wall + ceiling(chains / cores) * niter * per_iter(K)
    if (!is.null(explore)) {
      wall <- wall + ceiling(explore$chains / cores) * explore$niter * per_iter(K)
    }
  }
  wall
}

# A duration for a message: seconds, minutes or hours.
format_seconds <- function(s) {
  if (!is.finite(s)) {
    return("?")
  }
  if (s < 90) {
    return(sprintf("%.0f s", s))
  }
  if (s < 5400) {
    return(sprintf("%.0f min", s / 60))
  }
  sprintf("%.1f h", s / 3600)
}

# A reporter that writes plain lines (messages) for a script: one when the
# fit starts, with the expected run time, the verbose lines of each run and
# chain, and the share of the iterations done, at most every
# max(10 s, a twentieth of the expected time).
plain_reporter <- function(total, expected) {
  message(sprintf(
    paste0(
      "bexolt: this fit is expected to take about %s (%s iterations over all chains); ",
      "progress = FALSE or options(bexolt.progress = FALSE) turns these lines off."
    ),
    format_seconds(expected), format(total)
  ))
  start <- Sys.time()
  every <- max(10, expected / 20)
  last <- 0
  done <- 0
  reached <- FALSE
  p <- function(amount = 1, message = "") {
    done <<- done + amount
    el <- as.numeric(difftime(Sys.time(), start, units = "secs"))
    # The line at the expected total is written once; the work that a
    # second production run or jump chains add beyond it is reported at
    # the usual interval, without a share or a time left, which it has no
    # total for.
    first <- done >= total && !reached
    if (el - last >= every || first) {
      last <<- el
      if (first) reached <<- TRUE
      if (done > total) {
        message(sprintf(
          "bexolt: %s (beyond the iterations expected: another run for the chains; %s so far)",
          message, format_seconds(el)
        ))
      } else {
        left <- if (done > 0) el * (total - done) / done else NA_real_
        message(sprintf(
          "bexolt: %s (%.0f%% of the fit, %s so far, about %s left)",
          message, 100 * done / total, format_seconds(el), format_seconds(left)
        ))
      }
    }
    invisible(NULL)
  }
  list(p = p, verbose = TRUE)
}
