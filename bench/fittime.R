# Seconds for a default fit of 60 curves x 100 points on 8 cores: bexolt()
# with its defaults (weight "curve", exploration with pre-aligned starts,
# 4 chains of 2000 iterations) and options(mc.cores = 8), so that the 4
# chains run at once on 2 threads each; against the same fit on one thread
# per chain. Data from simulate_curves() defaults, 3 seeds.
#   Rscript bench/fittime.R            (after the package is installed)
# Writes bench/results/fittime.md.
suppressPackageStartupMessages(library(bexolt))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(if (length(script)) script else "bench/fittime.R"))
options(mc.cores = 8)
rows <- lapply(1:3, function(seed) {
  set.seed(seed)
  sim <- simulate_curves(ncurve = 60, npoint = 100)
  time <- function(threads) {
    warned <- FALSE
    t <- system.time(withCallingHandlers(
      fit <- bexolt(sim, seed = seed, threads = threads),
      warning = function(w) {
        warned <<- TRUE
        invokeRestart("muffleWarning")
      }
    ))[["elapsed"]]
    list(seconds = t, threads = fit$settings$threads, warned = warned, fit = fit)
  }
  auto <- time(NULL)
  one <- time(1L)
  data.frame(
    seed = seed, seconds = auto$seconds, threads = auto$threads,
    seconds_one_thread = one$seconds, warned = auto$warned,
    identical = identical(auto$fit$chains, one$fit$chains)
  )
})
res <- do.call(rbind, rows)
md <- c(
  "# A default fit of 60 curves x 100 points on 8 cores",
  "",
  sprintf("Measured on %s (%d cores visible), %s; `options(mc.cores = 8)`, bexolt() defaults.",
    Sys.info()[["nodename"]], parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M")),
  "",
  "| seed | seconds | threads per chain | seconds, 1 thread per chain | convergence warning | same chains |",
  "| --- | --- | --- | --- | --- | --- |",
  sprintf("| %d | %.1f | %d | %.1f | %s | %s |", res$seed, res$seconds, res$threads,
    res$seconds_one_thread, ifelse(res$warned, "yes", "no"), ifelse(res$identical, "yes", "NO"))
)
writeLines(md, file.path(here, "results", "fittime.md"))
cat(md, sep = "\n")
