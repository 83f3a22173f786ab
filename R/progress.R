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

# Calls code(reporter) with a reporter for `total` iterations. With
# `progress`, the reports go to the user's global progressr handlers when
# those are on, otherwise to progressr::with_progress() with the user's
# handlers (progressr::handlers()), shown only once the fit has run for
# getOption("progressr.enable_after", 3) seconds.
with_reports <- function(progress, verbose, total, code) {
  if (!progress) {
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
  niter <- job$args$niter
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
      job$label, format(job$args$niter), best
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
