# Time per iteration of a default chain, the pair loop against the sorted
# sums, side by side in one run: the front end's per-chain options at the
# likelihood weight N/2 (adapting shift scales, the draws' own densities,
# the log-space prior, the exact pair total, the walk with its proposals per
# sweep for N, free older components and the moves of whole components),
# K = 1, T = 100, on one thread, for N from 30 to 1000 (the pair loop up to
# where an iteration takes about 10 s). Then the growth exponent of the time
# per iteration in N from 100 to 800, and the log posterior of the start on
# both paths.
#
#   Rscript bench/sweeps.R [--quick]     (after the package is installed)
#
# Writes bench/results/sweeps.md.
suppressMessages(library(bexolt))
here <- local({
  a <- commandArgs(FALSE)
  dirname(sub("^--file=", "", a[grep("^--file=", a)]))
})
source(file.path(here, "sim.R"))
source(file.path(here, "notes.R"))  # kept_notes()
source(file.path(here, "..", "tests", "testthat", "helper-pathcases.R"))  # rc_run()
quick <- "--quick" %in% commandArgs(TRUE)

sizes <- if (quick) c(30L, 100L) else c(30L, 100L, 110L, 150L, 200L, 400L, 800L, 1000L)
T <- 100L
pair_upto <- if (quick) 100L else 400L

options_for <- function(N, sorted) {
  list(
    weight = N / 2, adaptshift = TRUE, exactq = TRUE, logprior = TRUE, exactsum = TRUE,
    mvsteps = bexolt:::walk_steps(N, 1L), freeolder = TRUE, compmoves = bexolt:::comp_moves(1L),
    sortedsum = sorted, lposts = TRUE
  )
}

per_iteration <- function(N, sorted) {
  set.seed(N)
  niter <- if (sorted) max(3L, as.integer(3000 / N)) else max(2L, as.integer(300 / N))
  args <- sim_args(N, T, 1L, 0L, niter = niter, nburn = niter)
  set.seed(1)
  t <- system.time(run <- rc_run(args, options_for(N, sorted)))[["elapsed"]]
  list(ms = 1000 * t / niter, start = run$res$lposts[1])
}

rows <- lapply(sizes, function(N) {
  s <- per_iteration(N, TRUE)
  p <- if (N <= pair_upto) per_iteration(N, FALSE) else list(ms = NA, start = NA)
  cat(sprintf("N = %d: sorted %.1f ms, pair loop %.1f ms per iteration\n", N, s$ms, p$ms))
  data.frame(N = N, sorted = s$ms, pair = p$ms, start_sorted = s$start, start_pair = p$start)
})
res <- do.call(rbind, rows)
fmt <- function(x, d = 1) ifelse(is.na(x), "", formatC(x, format = "f", digits = d))
slope <- function(y, keep) {
  ok <- keep & is.finite(y)
  if (sum(ok) < 2) return(NA)
  unname(coef(lm(log(y[ok]) ~ log(res$N[ok])))[2])
}
grow <- res$N >= 100 & res$N <= 800
lines <- c(
  "# Time per iteration of a default chain: the pair loop against the sorted sums",
  "",
  sprintf(paste0("Written by `bench/sweeps.R` (%s, %s cores; one thread per chain). ",
    "K = 1, T = %d, the front end's options at weight N/2 with the walk's proposals ",
    "for N; each cell one run of a few iterations (all burn-in)."), Sys.Date(),
    parallel::detectCores(), T),
  "",
  "| N | sorted (ms / iteration) | pair loop (ms / iteration) | pair / sorted | start's log posterior, sorted - pair |",
  "| --- | --- | --- | --- | --- |",
  sprintf("| %d | %s | %s | %s | %s |", res$N, fmt(res$sorted), fmt(res$pair),
    fmt(res$pair / res$sorted, 2), ifelse(is.na(res$start_pair), "",
      formatC(res$start_sorted - res$start_pair, format = "e", digits = 1))),
  "",
  sprintf("Growth of the time per iteration in N from 100 to 800: sorted N^%s, pair loop N^%s.",
    fmt(slope(res$sorted, grow), 2), fmt(slope(res$pair, grow), 2)),
  ""
)
out <- file.path(here, "results", "sweeps.md")
writeLines(c(lines, kept_notes(out)), out)
cat("wrote", out, "\n")
