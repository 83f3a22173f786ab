# Writes bench/quality/mode-results.md from the mode-results-*.csv files of
# bench/quality/mode.R.
out <- "bench/quality"
files <- list.files(out, "^mode-results-.*\\.csv$", full.names = TRUE)
res <- do.call(rbind, lapply(files, utils::read.csv))
res$variant <- sprintf("%d start(s) x %gs", res$nstart, res$budget)
res$basin <- res$rmse_mode <= res$rmse_truthmode + 0.05
fmt <- function(x, d = 2) formatC(x, format = "f", digits = d)
summ <- function(d) data.frame(sets = nrow(d), reached_fit = mean(d$reached_fit),
  reached_mode = mean(d$reached_mode), basin = mean(d$basin), secs = mean(d$mode_seconds),
  gap = stats::median(d$truth - d$mode), tgap = stats::median(d$truth_mode - d$truth),
  rmse_fit = mean(d$rmse_fitbest), rmse_mode = mean(d$rmse_mode),
  rmse_tm = mean(d$rmse_truthmode), sig = mean(d$sigma_mode), sig_tm = mean(d$sigma_truthmode))
line <- function(key, s) sprintf("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |",
  key, s$sets, fmt(s$reached_fit), fmt(s$reached_mode), fmt(s$basin), fmt(s$secs, 1),
  fmt(s$gap, 1), fmt(s$tgap, 1), fmt(s$rmse_fit, 3), fmt(s$rmse_mode, 3), fmt(s$rmse_tm, 3),
  fmt(s$sig, 3), fmt(s$sig_tm, 3))
head <- c("| %s | sets | reached fit | reached mode | true basin | extra s | truth - mode | truth-basin peak - truth | rmse fit best | rmse mode | rmse truth peak | sigma mode | sigma truth peak |",
  "|---|---|---|---|---|---|---|---|---|---|---|---|---|")
md <- c("# Posterior-mode search after the default fit",
  "",
  "Made by bench/quality/mode-fit.R (default fits of run.R's 40 data sets, niter 3000, 8",
  "exploration chains, 4 production chains, kept in mode-fits/) and bench/quality/mode.R.",
  "The search maximises the library's log posterior (older components' histogram factors 1,",
  "as run.R's metric) with optim(): BFGS with forward-difference gradients in scaled",
  "coordinates, then Nelder-Mead, repeated until a round gains < 0.01 or the per-start time",
  "budget ends. Starts: the last exploration winner's best state and each production chain's",
  "best row, the best `nstart` of them. Invalid states and the zero-prior marker give -Inf.",
  "The same search started at the true parameters gives the peak of the true basin.",
  "`true basin`: warp RMSE of the optimum at most 0.05 above that of the true basin's peak.",
  "`extra s`: seconds of the mode search per data set (one core). True sigma = 0.141.",
  "",
  "## Overall", "", sprintf(head[1], "variant"), head[2])
for (v in unique(res$variant)) md <- c(md, line(v, summ(res[res$variant == v, ])))
best <- do.call(rbind, lapply(split(res, paste(res$N, res$T, res$K, res$seed)), function(d) {
  d[which.max(d$mode), ]
}))
bs <- summ(best); bs$secs <- NA_real_
md <- c(md, sub("| NA |", "| - |", line("best of all variants (per set)", bs), fixed = TRUE))
md <- c(md, "", "## Findings", "",
  "- Target (reached >= 95%) not met: the mode search lifts reached from 15% to 42-60% (best",
  "  variant: 5 starts x 20 s, about 56 s extra per data set, 100 s for N = 30).",
  "- N = 10, K = 1: every set reached, and the optimum is the true basin's peak (sigma 0.127 as at",
  "  the truth's peak; the true sigma 0.141 is above the peak).",
  "- N = 10, K = 2: the optimum is a different basin (warp RMSE ~0.2 vs 0.05 at the true peak).",
  "  At T = 50 it still lies within 2 of the truth (reached, but a false pass); at T = 100 it ends",
  "  4-8 below. The grown K = 2 states hold the wrong component layout; local search cannot fix it.",
  "- N = 30: the fits' best states are 30-55 below the truth in wrong basins (warp RMSE 0.35-0.9,",
  "  sigma ~0.2). Many searches converge (stop before the budget) at local modes 10-40 below,",
  "  others are still climbing when the budget ends; more starts and time help (K = 1, T = 100:",
  "  80% reached) but K = 2 stays at 0-60% reached and 0-20% in the true basin.",
  "- Started at the truth, the same search gains only 2-5: the true basin's peak is close to the",
  "  truth, so reaching the target needs the right basin, which the default fit does not find for",
  "  N = 30 or K = 2.")
md <- c(md, "", "## By data set size", "", sprintf(head[1], "N T K, variant"), head[2])
for (k in split(res, list(res$variant, res$K, res$T, res$N), drop = TRUE)) {
  md <- c(md, line(sprintf("%d %d %d, %s", k$N[1], k$T[1], k$K[1], k$variant[1]), summ(k)))
}
writeLines(md, file.path(out, "mode-results.md"))
cat(md, sep = "\n")
