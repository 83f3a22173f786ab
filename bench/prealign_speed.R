# Seconds of the pre-alignment start (prealign_start()) on one core, the
# compiled search against the vectorised R search it replaced, side by side
# in one run on the same curves (simulate_curves() defaults), and whether
# the two give identical candidates. The R search is read from the git
# history (revision 7c9b842, the last one before the compiled search) into
# an environment that sees the installed package.
#
#   Rscript bench/prealign_speed.R     (from the package root, a git checkout)
#
# Writes bench/results/prealign.md; its notes from "Tried and not adopted" on
# are kept as they are.
suppressPackageStartupMessages(library(bexolt))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(if (length(script)) script else "bench/prealign_speed.R"))
source(file.path(here, "notes.R"))
ns <- asNamespace("bexolt")
old <- new.env(parent = ns)
src <- system2("git", c("-C", shQuote(dirname(here)), "show", "7c9b842:R/prealign.R"),
  stdout = TRUE)
eval(parse(text = src), envir = old)

set.seed(99)
w <- simulate_curves(ncurve = 6, npoint = 40)
invisible(ns$prealign_start(w$time, w$y))
invisible(old$prealign_start(w$time, w$y))
rows <- list()
for (T in c(50L, 100L)) {
  for (N in c(30L, 100L, 200L)) {
    for (seed in 1:2) {
      set.seed(1000 * N + 10 * T + seed)
      sim <- simulate_curves(ncurve = N, npoint = T)
      tn <- system.time(a <- ns$prealign_start(sim$time, sim$y))[["elapsed"]]
      to <- system.time(b <- old$prealign_start(sim$time, sim$y))[["elapsed"]]
      rows[[length(rows) + 1L]] <- data.frame(N = N, T = T, seed = seed, compiled = tn,
        r = to, same = identical(a, b))
      cat(sprintf("N %d T %d seed %d: %.2f s (R: %.2f s), identical %s\n", N, T, seed, tn, to,
        identical(a, b)))
    }
  }
}
res <- do.call(rbind, rows)
md <- c(
  "# Pre-alignment: compiled search against the R search",
  "",
  sprintf("Measured on %s (shared with other work), %s; one core, side by side in one run.",
    Sys.info()[["nodename"]], format(Sys.time(), "%Y-%m-%d %H:%M")),
  "prealign_start() on simulate_curves() defaults; 'identical': the candidates (states,",
  "misfits, placements) of both are identical().",
  "",
  "| N | T | seed | seconds, compiled | seconds, R | speed-up | identical |",
  "| --- | --- | --- | --- | --- | --- | --- |",
  sprintf("| %d | %d | %d | %.2f | %.2f | %.1f | %s |", res$N, res$T, res$seed, res$compiled,
    res$r, res$r / res$compiled, ifelse(res$same, "yes", "NO"))
)
out <- file.path(here, "results", "prealign.md")
notes <- kept_notes(out)
md <- c(md, if (length(notes)) c("", notes))
writeLines(md, out)
cat(md, sep = "\n")
