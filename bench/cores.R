# Threads past the work, and idle cores, measured side by side in one run on
# the 54 Berkeley girls (K = 1, seed 11, no exploration):
# 1. one chain with `threads = 1` and with `threads = 1000` (capped to the
#    CPUs and the work), alternately, on the process's own CPUs and with
#    `load` busy loops on those CPUs beside it (the loaded shared machine);
# 2. four chains on three cores, with the chains of the partial last round
#    started with the first (this library) and in rounds of three (as
#    before), and the share of the three cores' time the chains used.
# Run it on three CPUs, after the package is installed:
#   taskset -c 0-2 Rscript bench/cores.R [loads=0,3,8] [niter=200] [reps=2]
# It writes bench/results/cores.md.
args <- commandArgs(trailingOnly = TRUE)
opt <- list(loads = "0,3,8", niter = "200", reps = "2", part = NULL, threads = "1",
  rounds = "0", out = NULL)
for (a in args) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
niter <- as.integer(opt$niter)

# One fit in this process: its seconds, the threads it ran with, the CPU
# seconds of its chains' processes and its draws.
one_fit <- function(threads, chains, rounds) {
  library(bexolt)
  if (rounds) {
    # The schedule before: at most `cores` chains at once.
    utils::assignInNamespace("chains_at_once", function(chains, cores, avail) {
      min(as.integer(chains), as.integer(cores))
    }, "bexolt")
  }
  girls <- growth_velocity(berkeley_growth, sex = "girl")
  started <- proc.time()
  fit <- suppressWarnings(suppressMessages(bexolt(girls, ncomp = 1, niter = niter,
    nburn = niter %/% 2, chains = chains, cores = min(chains, 3L), seed = 11, threads = threads,
    explore = FALSE, progress = FALSE)))
  used <- proc.time() - started
  list(
    seconds = used[["elapsed"]], threads = fit$settings$threads,
    cpu = used[["user.self"]] + used[["sys.self"]] + used[["user.child"]] + used[["sys.child"]],
    draws = lapply(fit$chains, `[`, c("theta", "shift", "vweight", "vbump"))
  )
}

if (!is.null(opt$part)) {
  res <- one_fit(as.integer(opt$threads), if (opt$part == "chains") 4L else 1L,
    opt$rounds == "1")
  saveRDS(res, opt$out)
  quit(save = "no")
}

child <- function(part, threads = 1, rounds = 0) {
  out <- tempfile(fileext = ".rds")
  stopifnot(system2(file.path(R.home("bin"), "Rscript"), c("bench/cores.R",
    sprintf("part=%s", part), sprintf("threads=%d", threads), sprintf("rounds=%d", rounds),
    sprintf("niter=%d", niter), sprintf("out=%s", out))) == 0)
  readRDS(out)
}

# Busy loops on this process's CPUs (they inherit its affinity).
start_load <- function(n) {
  if (n == 0) {
    return(integer(0))
  }
  pidfile <- tempfile()
  system(sprintf("for i in $(seq %d); do sh -c 'while :; do :; done' & echo $! >> %s; done",
    n, pidfile))
  as.integer(readLines(pidfile))
}
stop_load <- function(pids) for (p in pids) tools::pskill(p, tools::SIGTERM)

cpus <- parallelly::availableCores()
loads <- as.integer(strsplit(opt$loads, ",")[[1]])
reps <- as.integer(opt$reps)
rows <- list()
for (load in loads) {
  pids <- start_load(load)
  t1 <- t2 <- numeric(0)
  for (r in seq_len(reps)) {
    a <- child("threads", 1)
    b <- child("threads", 1000)
    t1 <- c(t1, a$seconds)
    t2 <- c(t2, b$seconds)
    same <- identical(a$draws, b$draws)
  }
  stop_load(pids)
  rows[[length(rows) + 1L]] <- sprintf("| %d | %d | %s | %s | %.2f | %s |", load, b$threads,
    paste(sprintf("%.1f", t1), collapse = ", "), paste(sprintf("%.1f", t2), collapse = ", "),
    median(t2) / median(t1), if (same) "yes" else "NO")
}

now <- child("chains", 1, rounds = 0)
before <- child("chains", 1, rounds = 1)
busy <- function(x) x$cpu / (x$seconds * min(3, cpus))

lines <- c(
  "# Threads past the work, and idle cores",
  "",
  sprintf(
    paste0(
      "The 54 Berkeley girls (K = 1, niter = %d, seed 11, no exploration) on %d CPUs ",
      "(`parallelly::availableCores()`) of a shared machine of %d, %s; every row measured in ",
      "one run of `bench/cores.R`."
    ),
    niter, cpus, parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")
  ),
  "",
  "## One chain: `threads = 1000` against `threads = 1`",
  "",
  paste0(
    "`load` busy loops run on the same CPUs beside the fit; the two settings alternate. ",
    "'identical': the draws of both equal."
  ),
  "",
  "| load | threads run | s, threads = 1 | s, threads = 1000 | ratio of medians | identical |",
  "|---|---|---|---|---|---|",
  unlist(rows),
  "",
  "## Four chains on three cores",
  "",
  paste0(
    "'busy': CPU seconds of the session and its chains' processes over three cores' ",
    "elapsed seconds."
  ),
  "",
  "| schedule | seconds | CPU seconds | busy | draws as the other |",
  "|---|---|---|---|---|",
  sprintf("| last round with the first (4 at once) | %.1f | %.1f | %.0f%% | %s |", now$seconds,
    now$cpu, 100 * busy(now), if (identical(now$draws, before$draws)) "yes" else "NO"),
  sprintf("| rounds of 3 (before) | %.1f | %.1f | %.0f%% | |", before$seconds, before$cpu,
    100 * busy(before))
)
writeLines(lines, "bench/results/cores.md")
cat(lines, sep = "\n")
