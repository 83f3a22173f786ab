# A run of missing values over a peak: curve 1 of bexolt_curves loses points
# 8 to 16, which hold its peak. Filled by a straight line
# (na_action = "interpolate") the curve has no peak, and every pair with it
# pulls the other curves towards a peak-less curve; left out of the pair
# sums (na_action = "skip") the gap says nothing. Measured against leaving
# curve 1 out, against the full data and against no registration.
#
# Warp RMSE as in bench/quality/oddcurve.R: the root mean square over the
# observation times of the best draw's warped times (warp_times()) against
# the true ones of bexolt_curves$warped, "raw", and "centred" with the mean
# over the curves compared taken off both (the common drift, which no
# registration identifies and which leaving a curve out moves).
# Every fit is bexolt() with its defaults (4 chains, exploration, default
# lengths) on 2 cores, seeds 1 to 3.
#
# Run from the repository root (about 3 minutes):
#   Rscript bench/quality/gaps.R [out=bench/quality/gaps] [seeds=3]
# Writes out.csv (one row per fit and measure) and the tables of out.md,
# whose notes from "Findings" on are kept as they are.

suppressPackageStartupMessages(library(bexolt))
source("bench/notes.R")
opt <- list(out = "bench/quality/gaps", seeds = "3")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
seeds <- seq_len(as.integer(opt$seeds))

d <- bexolt_curves
gap <- 8:16
yg <- d$y
yg[gap, 1] <- NA

rmse <- function(W, cols) {
  truth <- d$warped[, cols, drop = FALSE]
  W <- W[, seq_along(cols), drop = FALSE]
  c(
    raw = sqrt(mean((W - truth)^2)),
    centred = sqrt(mean(((W - rowMeans(W)) - (truth - rowMeans(truth)))^2))
  )
}

fits <- list(
  "no gap" = function(seed) bexolt(d$y, d$time, cores = 2, seed = seed, progress = FALSE),
  interpolate = function(seed) {
    suppressMessages(suppressWarnings(bexolt(yg, d$time,
      na_action = "interpolate",
      cores = 2, seed = seed, progress = FALSE
    )))
  },
  skip = function(seed) {
    suppressMessages(bexolt(yg, d$time,
      na_action = "skip", cores = 2, seed = seed,
      progress = FALSE
    ))
  },
  "curve 1 left out" = function(seed) {
    bexolt(d$y[, -1], d$time[, -1], cores = 2, seed = seed, progress = FALSE)
  }
)

rows <- list()
for (seed in seeds) {
  for (m in names(fits)) {
    secs <- system.time(fit <- fits[[m]](seed))[["elapsed"]]
    W <- warp_times(fit, fit$model$time)
    cols <- if (m == "curve 1 left out") 2:6 else 1:6
    others <- rmse(W[, cols != 1, drop = FALSE], setdiff(cols, 1))
    all6 <- if (length(cols) == 6L) rmse(W, cols) else c(raw = NA, centred = NA)
    rows[[length(rows) + 1L]] <- data.frame(
      method = m, seed = seed, others_raw = others[["raw"]], others_centred = others[["centred"]],
      all_raw = all6[["raw"]], all_centred = all6[["centred"]], seconds = secs
    )
    cat(sprintf("%-17s seed %d: curves 2-6 %.4f (centred %.4f), all six %.4f, %.0f s\n",
      m, seed, others[["raw"]], others[["centred"]], all6[["raw"]], secs))
  }
}
none <- function(cols) rmse(d$time[, cols], cols)
rows[[length(rows) + 1L]] <- data.frame(
  method = "none", seed = NA, others_raw = none(2:6)[["raw"]],
  others_centred = none(2:6)[["centred"]], all_raw = none(1:6)[["raw"]],
  all_centred = none(1:6)[["centred"]], seconds = 0
)
res <- do.call(rbind, rows)
utils::write.csv(res, paste0(opt$out, ".csv"), row.names = FALSE)

fmt <- function(x) ifelse(is.na(x), "", formatC(x, digits = 2, format = "fg", flag = "#"))
cell <- function(x) {
  x <- x[!is.na(x)]
  if (length(x) == 0L) return("")
  if (length(x) == 1L) return(fmt(x))
  sprintf("%s [%s, %s]", fmt(stats::median(x)), fmt(min(x)), fmt(max(x)))
}
order_m <- c("no gap", "interpolate", "skip", "curve 1 left out", "none")
tab <- c(
  "| data | curves 2-6 | curves 2-6, centred | all six | all six, centred | seconds |",
  "|---|---|---|---|---|---|",
  vapply(order_m, function(m) {
    r <- res[res$method == m, ]
    sprintf("| %s | %s | %s | %s | %s | %s |", m, cell(r$others_raw), cell(r$others_centred),
      cell(r$all_raw), cell(r$all_centred), cell(r$seconds))
  }, character(1))
)
header <- c(
  "# A run of missing values over a peak",
  "",
  sprintf(paste0(
    "Curve 1 of `bexolt_curves` with points %d to %d missing (its peak), fitted with ",
    "`bexolt()` at its defaults on 2 cores, seeds %s; warp RMSE of the best draw against ",
    "the true warped times, median [min, max] over the seeds. `curve 1 left out` fits the ",
    "other five; `none` is no registration. Made by `Rscript bench/quality/gaps.R`."
  ), min(gap), max(gap), paste(seeds, collapse = ", ")),
  ""
)
md <- paste0(opt$out, ".md")
writeLines(c(header, tab, "", kept_notes(md, "## Findings")), md)
