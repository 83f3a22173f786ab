# Running the chains' jobs, and how many cores they get. A run's jobs go
# through the user's future plan when one is set, otherwise to forked
# processes, or one after another in this session; where a job runs never
# changes what it draws (see R/chains.R).

# TRUE when the user has set a future plan other than sequential.
future_plan_active <- function() {
  isNamespaceLoaded("future") && requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

# Processes for the chains when neither `cores` nor the option `mc.cores` is
# given: the cores this session may use (parallelly::availableCores(), see
# available_cores()); 1 on Windows, which cannot fork.
default_cores <- function() {
  if (.Platform$OS.type == "windows") 1L else available_cores()
}

# The cores this session may use: parallelly::availableCores(), which
# honours CPU affinity, cgroups quotas, scheduler allocations and the option
# `mc.cores`, capped by the option `bexolt.cores` when it is set.
# `n`, when given, stands for the count parallelly reports.
available_cores <- function(n = NULL) {
  if (is.null(n)) n <- parallelly::availableCores()
  if (is.na(n) || n < 1L) n <- 1L
  for (opt in c("mc.cores", "bexolt.cores")) {
    cap <- getOption(opt)
    if (is.numeric(cap) && length(cap) == 1L && !is.na(cap) && cap >= 1) n <- min(n, cap)
  }
  as.integer(n)
}

# Points scored per thread in one evaluation of all pairs below which a
# further thread costs more than it saves: on the Berkeley girls' curves
# (T = 71) 24 curves (39,000 points) ran slower on 3 threads than on 1 and 54
# curves (203,000) twice as fast (bench/cores.R).
thread_points <- 30000

# The most threads that `points` (scored in one evaluation of all pairs, N
# (N - 1) T) keep busy: at least thread_points each, and at least 1.
work_threads <- function(points) {
  if (is.null(points)) {
    return(1024L)
  }
  as.integer(max(1, min(1024, floor(points / thread_points))))
}

# Threads for each chain. NULL shares the available cores between the chains
# that run at once (at most `concurrent`), with at most 4 threads a chain, so
# that chains x threads stays within the cores, and gives no chain more
# threads than its work per evaluation keeps busy (`points`, see
# work_threads()). A number that would take the chains beyond the available
# cores or the work is capped at the smaller, with a message of class
# bexolt_threads_message: more threads than cores, or than the work keeps
# busy, only slow every chain down. `avail` is the number of cores.
check_threads <- function(threads, concurrent, avail = available_cores(), points = NULL) {
  share <- max(1L, avail %/% max(1L, concurrent))
  work <- work_threads(points)
  if (is.null(threads)) {
    return(min(4L, share, work))
  }
  threads <- check_count(threads, "threads", min = 1, max = 1024)
  if (threads > min(share, work)) {
    why <- if (work < share) {
      sprintf(
        "%s points a step keep at most %d thread%s busy",
        format(points, big.mark = ",", scientific = FALSE), work, if (work == 1L) "" else "s"
      )
    } else {
      sprintf(
        "%s at once %s %d core%s (parallelly::availableCores())",
        if (concurrent > 1L) sprintf("%d chains", concurrent) else "1 chain",
        if (concurrent > 1L) "share this session's" else "has this session's",
        avail, if (avail == 1L) "" else "s"
      )
    }
    message(structure(
      class = c("bexolt_threads_message", "message", "condition"),
      list(
        message = sprintf("bexolt: `threads` = %d capped at %d: %s.\n", threads,
          min(share, work), why),
        call = NULL
      )
    ))
    threads <- min(share, work)
  }
  threads
}

# How many chains of a run go at once: one in the session, the workers of a
# future plan, or forked processes (chains_at_once()).
concurrent_chains <- function(chains, cores, avail = available_cores()) {
  if (future_plan_active()) {
    return(min(chains, future::nbrOfWorkers()))
  }
  if (.Platform$OS.type == "windows") 1L else chains_at_once(chains, cores, avail)
}

# Forked processes at once for `chains` chains in up to `cores` processes on
# `avail` cores. Up to `cores` chains run at once; when there are more, and
# the cores are all the session has, the chains of the last, partial round
# join the first instead of running alone on a few cores while the others
# stand idle: 4 chains on 3 cores run all 4 at once (the cores busy until the
# end, 4/3 of a chain's time, against twice it), 7 run 4 at a time. What a
# chain draws does not depend on where or with what it runs.
chains_at_once <- function(chains, cores, avail = available_cores()) {
  chains <- as.integer(chains)
  cores <- as.integer(cores)
  if (chains <= cores) {
    return(chains)
  }
  if (cores >= avail && chains %% cores != 0L) cores + chains %% cores else cores
}

# The jobs with each chain's threads capped at its share of the cores when
# `atonce` chains run at once: the threads were chosen for the production
# chains, and a phase may run more chains than they (an exploration).
share_threads <- function(jobs, atonce, avail = available_cores()) {
  share <- max(1L, avail %/% max(1L, atonce))
  lapply(jobs, function(job) {
    if (!is.null(job$options$threads) && job$options$threads > share) {
      job$options$threads <- share
    }
    job
  })
}

# Runs the jobs (one per chain) through the user's future plan when one is
# set, otherwise in forked processes (up to `cores` at once, or a few more
# when that keeps the cores busy, see chains_at_once()), or in this session
# when cores = 1. `reporter` (see progress_reporter()) hears of every chain's
# iterations on the calling thread. The session's generator is restored
# afterwards in every case.
run_jobs <- function(jobs, cores, reporter = NULL) {
  with_session_rng({
    if (length(jobs) > 1L && future_plan_active()) {
      run_future(jobs, reporter)
    } else if (length(jobs) > 1L && cores > 1L && .Platform$OS.type != "windows") {
      atonce <- chains_at_once(length(jobs), cores)
      run_forked(share_threads(jobs, atonce), atonce, reporter)
    } else {
      lapply(seq_along(jobs), function(i) {
        out <- run_chain_job(jobs[[i]], chain_report(reporter, jobs[[i]]))
        chain_done(reporter, jobs[[i]], out)
        out
      })
    }
  })
}

# The future path: one future per chain, launched while the plan has a
# free worker, so that this session stays in its own polling loop; progressr
# relays each chain's reports from the workers while it polls. When the
# wait ends early (an interrupt, a time limit, a chain's error) the chains
# still running are stopped: each worker process, which told its id when
# its chain started, gets an interrupt, which ends its chain at the
# sampler's next check and hands the worker back to the plan, and the wait
# for those futures is short. The next fit then finds the workers idle.
run_future <- function(jobs, reporter) {
  n <- length(jobs)
  res <- vector("list", n)
  futures <- vector("list", n)
  done <- logical(n)
  pidfiles <- file.path(tempdir(), sprintf("bexolt-worker-%d-%d", Sys.getpid(), seq_len(n)))
  unlink(pidfiles)
  on.exit({
    stop_futures(futures[!done & lengths(futures) > 0L], pidfiles[!done & lengths(futures) > 0L])
    unlink(pidfiles)
  })
  launch <- function(i) {
    job <- jobs[[i]]
    pidfile <- pidfiles[i]
    future::future(
      quote(run(job, reporter, pidfile)),
      substitute = FALSE,
      globals = list(run = run_future_job, job = job, reporter = reporter, pidfile = pidfile),
      packages = "bexolt", seed = job$rng, lazy = FALSE
    )
  }
  nextjob <- 1L
  while (!all(done)) {
    while (nextjob <= n && (nextjob == 1L || future::nbrOfFreeWorkers() > 0L)) {
      futures[[nextjob]] <- launch(nextjob)
      nextjob <- nextjob + 1L
    }
    waiting <- which(!done & lengths(futures) > 0L)
    for (i in waiting) {
      if (future::resolved(futures[[i]])) {
        out <- future::value(futures[[i]])
        done[i] <- TRUE
        if (inherits(out, "bexolt_interrupted")) {
          stop("a chain's worker was interrupted.", call. = FALSE)
        }
        res[[i]] <- out
        chain_done(reporter, jobs[[i]], out)
      }
    }
    if (!all(done)) Sys.sleep(0.05)
  }
  res
}

# A chain's job as a future runs it: writes the worker's process id to
# `pidfile`, so that the session can interrupt it, and returns a marker of
# class bexolt_interrupted when it is interrupted, so that the worker
# reports back and is free for the next future.
run_future_job <- function(job, reporter, pidfile) {
  tryCatch(
    {
      writeLines(format(Sys.getpid()), pidfile)
      report <- chain_report(reporter, job)
      if (!is.null(report)) report(0)
      run_chain_job(job, report)
    },
    interrupt = function(e) structure(list(), class = "bexolt_interrupted")
  )
}

# Stops the chains of unfinished futures: interrupts the worker of each
# (whose id is in its pid file), then waits up to `wait` seconds for the
# futures to come back, so that their workers are free again.
stop_futures <- function(futures, pidfiles, wait = 10) {
  if (length(futures) == 0L) {
    return(invisible())
  }
  me <- Sys.getpid()
  deadline <- Sys.time() + wait
  finished <- function(f) isTRUE(tryCatch(future::resolved(f), error = function(e) TRUE))
  # Only a chain still running is interrupted, once: a worker that has
  # finished may already run another future. A future whose worker has not
  # yet written its id has not started its chain; it is interrupted once it
  # has.
  signalled <- logical(length(futures))
  repeat {
    left <- !vapply(futures, finished, logical(1))
    for (i in which(left & !signalled)) {
      if (file.exists(pidfiles[i])) {
        pid <- suppressWarnings(as.integer(readLines(pidfiles[i], n = 1L, warn = FALSE)))
        if (length(pid) == 1L && !is.na(pid) && pid != me) {
          tools::pskill(pid, tools::SIGINT)
          signalled[i] <- TRUE
        }
      }
    }
    if (!any(left) || Sys.time() > deadline) break
    Sys.sleep(0.05)
  }
  for (f in futures) {
    if (isTRUE(tryCatch(future::resolved(f), error = function(e) FALSE))) {
      try(suppressWarnings(future::value(f, stdout = FALSE, signal = FALSE)), silent = TRUE)
    }
  }
  invisible()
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
