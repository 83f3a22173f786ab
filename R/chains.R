# Running chains on independent random streams.
#
# Chain c always runs on stream c of L'Ecuyer-CMRG streams derived from one
# seed (`seed`, or a number drawn from the user's generator), and carries its
# own stream from one run to the next when a model grows. What a chain draws
# therefore depends only on that seed and on c, never on how many processes
# or which future backend ran it.

# The session's generator: its state (NULL before any random number was
# drawn) and its kind, which R keeps apart from the state when there is none.
get_rng_state <- function() {
  seed <- if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    get(".Random.seed", envir = globalenv(), inherits = FALSE)
  }
  list(seed = seed, kind = RNGkind())
}

set_rng_state <- function(state) {
  if (is.null(state$seed)) {
    suppressWarnings(do.call(RNGkind, as.list(state$kind)))
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", state$seed, envir = globalenv())
    RNGkind() # reads the state back, so R's current kind is the saved one too
  }
  invisible(NULL)
}

# The starting states of n streams. Without a seed, one number is drawn from
# the user's generator (so set.seed() fixes the fit); with one, the user's
# generator is left exactly as it was.
rng_streams <- function(n, seed = NULL) {
  if (is.null(seed)) {
    seed <- sample.int(.Machine$integer.max, 1L)
  }
  saved <- get_rng_state()
  on.exit(set_rng_state(saved))
  set.seed(seed, kind = "L'Ecuyer-CMRG")
  s <- get(".Random.seed", envir = globalenv())
  streams <- vector("list", n)
  streams[[1L]] <- s
  for (i in seq_len(n)[-1L]) {
    s <- parallel::nextRNGStream(s)
    streams[[i]] <- s
  }
  streams
}

# One chain's run of one model size, on its own stream. Runs in a worker
# process or in the user's session alike; the caller restores the session's
# generator. `job$kind` says where the chain starts: "data" at the library's
# data-derived start (with `job$start`, a state of K-1 components, when
# K > 1), "prior" at a state drawn from the prior on the chain's own stream,
# "state" at `job$state` with `job$scales`. Returns the chains, the log
# posterior of every stored row and the stream's state at the end.
run_chain_job <- function(job) {
  assign(".Random.seed", job$rng, envir = globalenv())
  d <- job$data
  kind <- if (is.null(job$kind)) "data" else job$kind
  if (kind == "prior") {
    drawn <- prior_state(job$model, job$K, job$start)
    job$state <- drawn$state
    job$scales <- drawn$scales
  }
  run <- function() {
    if (kind == "data") {
      interface_rc(
        tobs = d$time, yobs = d$y, N = d$N, T = d$T, K = job$K, B = d$B,
        niter = job$niter, nburn = job$nburn, nsweep = job$nsweep,
        bumpstart = d$bumpstart, priorsd = d$priorsd, priortab = job$priortab,
        start = job$start
      )
    } else {
      continue_rc(
        tobs = d$time, yobs = d$y, N = d$N, T = d$T, K = job$K, B = d$B,
        niter = job$niter, nburn = job$nburn, nsweep = job$nsweep,
        priorsd = d$priorsd, priortab = job$priortab, state = job$state,
        scales = job$scales
      )
    }
  }
  if (isTRUE(job$verbose)) {
    out <- run()
  } else {
    utils::capture.output(out <- run())
  }
  out$rng <- get(".Random.seed", envir = globalenv())
  out$logpost <- logpost_rc(
    tobs = d$time, yobs = d$y, N = d$N, T = d$T, K = job$K, B = d$B,
    priorsd = d$priorsd, priortab = job$priortab, theta = out$theta,
    shift = out$shift, vweight = out$vweight, vbump = out$vbump
  )
  out
}

# TRUE when the user has set a future plan other than sequential.
future_plan_active <- function() {
  isNamespaceLoaded("future") && requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

default_cores <- function() {
  if (.Platform$OS.type == "windows") 1L else 2L
}

# Runs the jobs (one per chain) through the user's future plan when one is
# set, otherwise through forked processes (parallel::mclapply) with `cores`
# processes, or in this session when cores = 1. The session's generator is
# restored afterwards in every case.
run_jobs <- function(jobs, cores) {
  saved <- get_rng_state()
  on.exit(set_rng_state(saved))
  if (length(jobs) > 1L && future_plan_active()) {
    res <- future.apply::future_lapply(
      jobs, run_chain_job,
      future.seed = lapply(jobs, `[[`, "rng"),
      future.packages = "bexolt"
    )
  } else if (length(jobs) > 1L && cores > 1L && .Platform$OS.type != "windows") {
    res <- parallel::mclapply(
      jobs, run_chain_job,
      mc.cores = min(cores, length(jobs)), mc.set.seed = FALSE,
      mc.preschedule = FALSE
    )
    for (r in res) {
      if (inherits(r, "try-error")) {
        cond <- attr(r, "condition")
        if (inherits(cond, "condition")) stop(cond)
        stop(as.character(r), call. = FALSE)
      }
    }
  } else {
    res <- lapply(jobs, run_chain_job)
  }
  res
}
