# Recomputes the coverage and R-hat of the bexolt rows in results.csv from
# the fits kept in bench/quality/out/fits/ with the current measures.R (after
# a change of a measure; refitting is not needed), then rewrites results.md:
#   Rscript bench/quality/rescore.R
suppressPackageStartupMessages(library(bexolt))
here <- "bench/quality"
for (f in c("data.R", "measures.R")) source(file.path(here, f))
res <- utils::read.csv(file.path(here, "results.csv"), stringsAsFactors = FALSE)
for (f in list.files(file.path(here, "out", "fits"), full.names = TRUE, pattern = "\\.rds$")) {
  x <- readRDS(f)
  row <- x$row
  at <- which(res$set == row$set & res$method == "bexolt" & res$strategy == row$strategy)
  if (!length(at)) next
  task <- list(set = row$set, N = row$N, T = row$T, K = row$K, seed = row$seed)
  set <- make_set(task)
  res$cover[at] <- bexolt_cover(x$fit, set)
  res$rhat[at] <- bexolt_rhat(x$fit)
}
utils::write.csv(res, file.path(here, "results.csv"), row.names = FALSE)
cat("rescored; now: Rscript bench/quality/run.R report=1\n")
