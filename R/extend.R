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
#' @param cores Number of processes for the chains when no future plan is set.
#' @param verbose Print the sampler's progress.
#' @return A `bexolt_fit` with `niter` more stored draws per chain;
#'   `settings$niter` counts all iterations of the last run, and `runs`
#'   records the extension.
#' @examples
#' fit <- bexolt(bexolt_curves, niter = 300, nburn = 150, chains = 2,
#'   seed = 1)
#' longer <- extend_fit(fit, niter = 200)
#' longer
#' @export
extend_fit <- function(fit, niter = 1000, cores = fit$settings$cores,
                       verbose = FALSE) {
  require_draws(fit, "fit")
  model <- fit$model
  niter <- check_count(niter, "niter", min = 1)
  check_limits(model$N, model$T, fit$ncomp, model$B, niter, 0, fit$settings$nsweep)
  cores <- check_count(cores, "cores", min = 1, max = 1e4)
  check_flag(verbose, "verbose")
  M <- ndraws(fit)
  priortab <- priortab_vector(fit$priors)
  data <- model[c("time", "y", "N", "T", "B", "bumpstart", "priorsd")]
  jobs <- lapply(seq_along(fit$chains), function(c) {
    s <- chain_state(fit$chains[[c]], M)
    list(
      data = data, K = fit$ncomp, niter = niter, nburn = 0L,
      nsweep = fit$settings$nsweep, priortab = priortab, rng = fit$rng[[c]],
      verbose = verbose, kind = "state",
      state = s[c("theta", "shift", "vweight", "vbump")],
      scales = start_scales(s$scale, model)
    )
  })
  if (verbose) {
    message(sprintf(
      "bexolt: extending %d chain%s by %s iterations",
      length(jobs), if (length(jobs) > 1L) "s" else "", format(niter)
    ))
  }
  res <- run_jobs(jobs, cores)
  fit$chains <- Map(function(old, new) {
    for (part in c("theta", "shift", "vweight", "vbump")) {
      old[[part]] <- unname(rbind(old[[part]], new[[part]]))
    }
    old$logpost <- c(old$logpost, new$logpost)
    old$bestindex <- best_row(old)
    old
  }, fit$chains, res)
  fit$rng <- lapply(res, `[[`, "rng")
  fit$settings$niter <- fit$settings$niter + niter
  fit$settings$cores <- cores
  fit$runs <- c(fit$runs, list(list(
    ncomp = fit$ncomp, niter = niter, nburn = 0L, nsweep = fit$settings$nsweep,
    extension = TRUE
  )))
  warn_convergence(fit)
  fit
}
