#' Extend a fit by more iterations
#'
#' Continues every chain of `fit` from its last stored draw for `niter` more
#' iterations and appends the new draws. Each chain keeps its tuned proposal
#' scales and continues its own random stream where the fit left it, and no
#' burn-in is run, so the scales do not adapt and the new draws are a valid
#' continuation of the chain. Without variance bumps (`nbump = 0`), extending
#' a fit of `niter = n` by `m` gives the draws of a fit of `niter = n + m`
#' with the same seed (plain chains) or the same production chains (default
#' strategy). With bumps, the bump points and weights restart from the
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
  M <- stored_draws(fit)
  priortab <- priortab_vector(fit$priors)
  jobs <- lapply(seq_len(nchain), function(c) {
    s <- chain_state(fit$chains[[c]], M)
    chain_job(model, fit$ncomp, a$run, priortab, fit$rng[[c]], "state",
      state = s[c("theta", "shift", "vweight", "vbump")],
      scales = start_scales(s$scale, model, s$adapt),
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
    for (part in c("theta", "shift", "vweight", "vbump")) {
      old[[part]] <- unname(rbind(old[[part]], new[[part]]))
    }
    if (!is.null(new$accrate) && !is.null(old$accrate)) {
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

# The moves of whole components a fit ran: as its chains' runs took them;
# for a fit made before the chains kept their options, from the number of
# log scales its chains carry (3 per component for code 1, 5 for 3, 7 for 4;
# code 2 never was a default); NA when it carries none, so that the default
# for its size applies.
carried_comp_moves <- function(fit) {
  ran <- fit$chains[[1L]]$options$compmoves
  if (!is.null(ran)) {
    return(ran)
  }
  n <- length(fit$chains[[1L]]$adapt$comp)
  c(1L, 3L, 4L)[match(n, c(3L, 5L, 7L) * fit$ncomp)]
}
