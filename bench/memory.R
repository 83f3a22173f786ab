# Peak memory of one chain, the pair loop against the sorted sums: each cell
# runs a chain of a few iterations with the front end's per-chain options
# (as in bench/sweeps.R) in a fresh R process under /usr/bin/time, which
# reports the process's peak resident set. A process that only loads the
# package and makes the data is the baseline; the table gives both and the
# chain's share above it. K = 1, T = 100, one thread.
#
#   Rscript bench/memory.R [--quick]     (after the package is installed)
#
# Writes bench/results/memory.md.
suppressMessages(library(bexolt))
here <- local({
  a <- commandArgs(FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grep("^--file=", a)])))
})
source(file.path(here, "notes.R")) # kept_notes()
quick <- "--quick" %in% commandArgs(TRUE)
sizes <- if (quick) c(30L, 100L) else c(30L, 100L, 300L, 1000L, 3000L)
pair_upto <- if (quick) 100L else 300L
T <- 100L

# The script one cell runs: `what` is "data" (the baseline), "sorted" or "pair".
cell_script <- function(N, what) {
  sprintf(
    paste(
      "suppressMessages(library(bexolt))",
      "source('%s'); source('%s')",
      "set.seed(%d)",
      "args <- sim_args(%d, %d, 1L, 0L, niter = 2L, nburn = 2L)",
      "if ('%s' != 'data') {",
      "  o <- list(weight = %d / 2, adaptshift = TRUE, exactq = TRUE, logprior = TRUE,",
      "    exactsum = TRUE, mvsteps = bexolt:::walk_steps(%d, 1L), freeolder = TRUE,",
      "    compmoves = bexolt:::comp_moves(1L), sortedsum = %s)",
      "  invisible(rc_run(args, o))",
      "}",
      sep = "\n"
    ),
    file.path(here, "sim.R"), file.path(here, "..", "tests", "testthat", "helper-pathcases.R"),
    N, N, T, what, N, N, if (what == "sorted") "TRUE" else "FALSE"
  )
}

# Peak resident set of one cell in MB, and its seconds.
peak_mb <- function(N, what) {
  f <- tempfile(fileext = ".R")
  writeLines(cell_script(N, what), f)
  out <- tempfile()
  t <- system.time(status <- system2("/usr/bin/time", c("-f", "%M", "-o", out,
    file.path(R.home("bin"), "Rscript"), f), stdout = FALSE, stderr = FALSE))[["elapsed"]]
  if (status != 0) stop(sprintf("cell N = %d, %s failed", N, what))
  kb <- as.numeric(tail(readLines(out), 1L))
  c(mb = kb / 1024, seconds = t)
}

rows <- lapply(sizes, function(N) {
  base <- peak_mb(N, "data")
  s <- peak_mb(N, "sorted")
  p <- if (N <= pair_upto) peak_mb(N, "pair") else c(mb = NA, seconds = NA)
  cat(sprintf("N = %d: baseline %.0f MB, sorted %.0f MB, pair loop %.0f MB\n", N, base[["mb"]],
    s[["mb"]], p[["mb"]]))
  data.frame(N = N, base = base[["mb"]], sorted = s[["mb"]], pair = p[["mb"]])
})
res <- do.call(rbind, rows)
fmt <- function(x) ifelse(is.na(x), "", formatC(x, format = "f", digits = 0))
lines <- c(
  "# Peak memory of one chain: the pair loop against the sorted sums",
  "",
  sprintf(paste0("Written by `bench/memory.R` (%s, %s cores). K = 1, T = %d, one chain of two ",
    "iterations with the front end's options for N (bench/sweeps.R), each cell a fresh R ",
    "process under /usr/bin/time; the baseline process loads the package and makes the data."),
    Sys.Date(), parallel::detectCores(), T),
  "",
  "| N | baseline (MB) | sorted (MB) | pair loop (MB) | sorted above baseline | pair loop above baseline |",
  "| --- | --- | --- | --- | --- | --- |",
  sprintf("| %d | %s | %s | %s | %s | %s |", res$N, fmt(res$base), fmt(res$sorted),
    fmt(res$pair), fmt(res$sorted - res$base), fmt(res$pair - res$base)),
  ""
)
out <- file.path(here, "results", "memory.md")
writeLines(c(lines, kept_notes(out, "## Reading")), out)
cat("wrote", out, "\n")
