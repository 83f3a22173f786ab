# Running chains on independent random streams.
#
# Chain c always runs on stream c of L'Ecuyer-CMRG streams derived from one
# seed (`seed`, or a number drawn from the user's generator), and carries its
# own stream from one run to the next when a model grows. What a chain draws
# therefore depends only on that seed and on c, never on how many processes
# or which future backend ran it.

# Evaluates `code` and leaves the session's generator as it was: its state,
# or none when no random number had been drawn, and its kind, which R keeps
# apart from the state when there is none.
with_session_rng <- function(code) {
  withr::with_preserve_seed(withr::with_rng_version(getRversion(), code))
}

# The starting states of n streams. Without a seed, one number is drawn from
# the user's generator (so set.seed() fixes the fit); with one, the user's
# generator is left exactly as it was.
rng_streams <- function(n, seed = NULL) {
  if (is.null(seed)) {
    seed <- sample.int(.Machine$integer.max, 1L)
  }
  with_session_rng({
    set.seed(seed, kind = "L'Ecuyer-CMRG")
    s <- get(".Random.seed", envir = globalenv())
    streams <- vector("list", n)
    streams[[1L]] <- s
    for (i in seq_len(n)[-1L]) {
      s <- parallel::nextRNGStream(s)
      streams[[i]] <- s
    }
    streams
  })
}

# ---- chain jobs -------------------------------------------------------------

# The run settings every chain of one run shares: iterations, burn-in,
# sweeps, the weight on the log-likelihood, the threads of each chain and
# whether the shifts' proposal scales adapt (under a weight other than 1:
# there the shifts' posterior is often far narrower than the library's fixed
# scale of a hundredth of the time range), and whether the log prior is a
# sum of log densities (under a weight other than 1: the product leaves the
# range of doubles with many curves over a short time range) and whether the
# pair terms are totalled exactly (likewise: the total then takes O(N) work
# on a one-curve step and no order).
# Every element is an argument of the compiled-code wrappers (interface_rc(),
# continue_rc()) by the same name, which chain_job() passes on as it is, so a
# new per-chain setting is added here (and checked in check_run_args()) and
# nowhere else.
run_settings <- function(niter, nburn, nsweep, weight = 1, threads = 1L,
                         adaptshift = weight != 1, logprior = weight != 1,
                         exactsum = weight != 1) {
  list(
    niter = niter, nburn = nburn, nsweep = nsweep, weight = weight, threads = threads,
    adaptshift = adaptshift, logprior = logprior, exactsum = exactsum
  )
}

# One chain's run of one model size: the only constructor of the jobs that
# run_jobs() takes. `kind` says where the chain starts:
# * "data": at the library's data-derived start, with `start` (a state of
#   K-1 components with its tuned scales) when K > 1;
# * "prior": at a state drawn from the prior on the chain's own stream, with
#   `start` giving the older components when K > 1 (see prior_state());
# * "state": at `state` with proposal `scales`.
# `label` names the chain in progress reports and verbose messages.
chain_job <- function(model, K, run, priortab, rng,
                      kind = c("data", "prior", "state"), start = NULL,
                      state = NULL, scales = NULL, label = "chain") {
  kind <- match.arg(kind)
  args <- c(
    list(
      tobs = model$time, yobs = model$y, N = model$N, T = model$T, K = K,
      B = model$B, priorsd = model$priorsd, priortab = priortab
    ),
    run
  )
  if (kind == "data") {
    args$bumpstart <- model$bumpstart
    args$start <- start
  } else if (kind == "state") {
    args$state <- state
    args$scales <- scales
  }
  list(
    args = args, kind = kind, rng = rng, model = model, start = start,
    label = label
  )
}

# Runs one job on its own stream. Runs in a worker process or in the user's
# session alike; the caller restores the session's generator. `report`, when
# a function, is called on this thread as report(done) with the iterations
# finished so far. Returns the chains, the log posterior of every stored row
# and the stream's state at the end.
run_chain_job <- function(job, report = NULL) {
  assign(".Random.seed", job$rng, envir = globalenv())
  args <- job$args
  if (job$kind == "prior") {
    drawn <- prior_state(job$model, args$K, job$start)
    args$state <- drawn$state
    args$scales <- drawn$scales
  }
  entry <- if (job$kind == "data") interface_rc else continue_rc
  # A progress function, even one that reports nowhere, also keeps the
  # library's own progress lines off the console.
  args$progress <- if (is.function(report)) report else function(done) NULL
  out <- do.call(entry, args)
  out$rng <- get(".Random.seed", envir = globalenv())
  scored <- c("tobs", "yobs", "N", "T", "K", "B", "priorsd", "priortab", "weight", "logprior",
    "exactsum")
  out$logpost <- do.call(logpost_rc, c(
    args[intersect(scored, names(args))],
    out[c("theta", "shift", "vweight", "vbump")]
  ))
  out
}

# ---- running jobs -------------------------------------------------------------

# TRUE when the user has set a future plan other than sequential.
future_plan_active <- function() {
  isNamespaceLoaded("future") && requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

default_cores <- function() {
  if (.Platform$OS.type == "windows") 1L else 2L
}

# Runs the jobs (one per chain) through the user's future plan when one is
# set, otherwise in up to `cores` forked processes, or in this session when
# cores = 1. `reporter` (see progress_reporter()) hears of every chain's
# iterations on the calling thread. The session's generator is restored
# afterwards in every case.
run_jobs <- function(jobs, cores, reporter = NULL) {
  with_session_rng({
    if (length(jobs) > 1L && future_plan_active()) {
      run_future(jobs, reporter)
    } else if (length(jobs) > 1L && cores > 1L && .Platform$OS.type != "windows") {
      run_forked(jobs, cores, reporter)
    } else {
      lapply(seq_along(jobs), function(i) {
        out <- run_chain_job(jobs[[i]], chain_report(reporter, jobs[[i]]))
        chain_done(reporter, jobs[[i]], out)
        out
      })
    }
  })
}

# The future path: progressr relays each chain's reports from the workers.
run_future <- function(jobs, reporter) {
  res <- future.apply::future_lapply(
    jobs, function(job, reporter) {
      report <- chain_report(reporter, job)
      if (!is.null(report)) report(0)
      run_chain_job(job, report)
    },
    reporter = reporter,
    future.seed = lapply(jobs, `[[`, "rng"),
    future.packages = "bexolt"
  )
  for (i in seq_along(jobs)) chain_done(reporter, jobs[[i]], res[[i]])
  res
}

# The forked path: at most `cores` children at a time, each writing its
# count of finished iterations to a file of its own that this session reads
# while it waits, so that every report is made here and none interleave.
# Interrupting the wait stops the children.
run_forked <- function(jobs, cores, reporter) {
  n <- length(jobs)
  res <- vector("list", n)
  reports <- lapply(jobs, chain_report, reporter = reporter)
  files <- file.path(tempdir(), sprintf("bexolt-progress-%d-%d", Sys.getpid(), seq_len(n)))
  seen <- integer(n)
  running <- list()
  on.exit({
    for (r in running) tools::pskill(r$job$pid, tools::SIGTERM)
    if (length(running)) {
      suppressWarnings(parallel::mccollect(lapply(running, `[[`, "job"), wait = TRUE))
    }
    unlink(files)
  })
  poll <- function(i) {
    # No tryCatch here: an interrupt or a time limit that strikes while the
    # count is read must end the wait, not be taken for a failed read. A
    # count that is not yet fully written reads as no count.
    if (is.null(reports[[i]]) || !isTRUE(file.size(files[i]) >= 4)) {
      return(invisible(NULL))
    }
    done <- readBin(files[i], "integer", 1L)
    if (length(done) == 1L && done > seen[i]) {
      reports[[i]](done)
      seen[i] <<- done
    }
  }
  nextjob <- 1L
  while (nextjob <= n || length(running) > 0L) {
    while (length(running) < cores && nextjob <= n) {
      i <- nextjob
      writer <- if (!is.null(reports[[i]])) {
        local({
          file <- files[i]
          function(done) writeBin(as.integer(done), file)
        })
      }
      job <- parallel::mcparallel(run_chain_job(jobs[[i]], writer), mc.set.seed = FALSE)
      running[[as.character(job$pid)]] <- list(job = job, index = i)
      nextjob <- nextjob + 1L
    }
    finished <- parallel::mccollect(lapply(running, `[[`, "job"), wait = FALSE, timeout = 0.2)
    for (pid in names(finished)) {
      i <- running[[pid]]$index
      running[[pid]] <- NULL
      out <- finished[[pid]]
      if (inherits(out, "try-error")) {
        cond <- attr(out, "condition")
        if (inherits(cond, "condition")) stop(cond)
        stop(as.character(out), call. = FALSE)
      }
      if (is.null(out)) {
        stop(sprintf("the process running %s ended without a result.", jobs[[i]]$label),
          call. = FALSE)
      }
      poll(i)
      res[[i]] <- out
      chain_done(reporter, jobs[[i]], out)
    }
    for (r in running) poll(r$index)
  }
  res
}
