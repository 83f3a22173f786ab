# Fit time of a fit of the 54 Berkeley girls (K = 1, niter = 2000, cores = 2,
# seed 11; the growth vignette's fit until the vignette moved to 20 girls)
# when the process may use fewer CPUs than the machine has: with the default
# `threads` of an older library (`compare = DIR`), with
# this one's default and with `threads = 1000`. Run it under a CPU limit,
# e.g. taskset -c 0-2 Rscript bench/cpulimit.R compare=/path/to/old/library
# It writes bench/results/cpulimit.md.
args <- commandArgs(trailingOnly = TRUE)
opt <- list(lib = NULL, compare = NULL, threads = NULL, out = NULL)
for (a in args) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}

one_fit <- function(lib, threads) {
  if (!is.null(lib)) .libPaths(c(lib, .libPaths()))
  library(bexolt)
  girls <- growth_velocity(berkeley_growth, sex = "girl")
  started <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(suppressMessages(bexolt(girls, ncomp = 1, niter = 2000,
    nburn = 1000, cores = 2, seed = 11, threads = threads)))
  list(seconds = proc.time()[["elapsed"]] - started, threads = fit$settings$threads)
}

if (!is.null(opt$compare)) {
  run <- function(lib, threads = NULL) {
    out <- tempfile(fileext = ".rds")
    cmd <- c("bench/cpulimit.R", sprintf("out=%s", out),
      if (!is.null(lib)) sprintf("lib=%s", lib),
      if (!is.null(threads)) sprintf("threads=%s", threads))
    stopifnot(system2(file.path(R.home("bin"), "Rscript"), cmd) == 0)
    readRDS(out)
  }
  rows <- list(
    "older library, default threads" = run(opt$compare),
    "this library, default threads" = run(NULL),
    "this library, `threads = 1000`" = run(NULL, 1000)
  )
  lines <- c(
    "# Fit time under a CPU limit",
    "",
    sprintf(
      paste0(
        "The fit of the 54 girls (K = 1, niter = 2000) on a machine of %d cores (`parallel::detectCores()`) ",
        "with this process limited to %d (`parallelly::availableCores()`), %s."
      ),
      parallel::detectCores(), parallelly::availableCores(), format(Sys.time(), "%Y-%m-%d")
    ),
    "",
    "| run | threads per chain | seconds |",
    "|---|---|---|",
    sprintf("| %s | %d | %.1f |", names(rows), vapply(rows, `[[`, integer(1), "threads"),
      vapply(rows, `[[`, numeric(1), "seconds"))
  )
  writeLines(lines, "bench/results/cpulimit.md")
  cat(lines, sep = "\n")
} else {
  th <- if (is.null(opt$threads)) NULL else as.integer(opt$threads)
  res <- one_fit(opt$lib, th)
  if (!is.null(opt$out)) saveRDS(res, opt$out) else print(res)
}
