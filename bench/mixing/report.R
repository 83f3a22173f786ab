# Writes bench/mixing/results.md from the runs recorded in results*.csv.
here <- "bench/mixing"
files <- list.files(here, pattern = "^results.*\\.csv$", full.names = TRUE)
d <- do.call(rbind, lapply(files, utils::read.csv))
d <- d[!duplicated(d[c("set", "strategy")], fromLast = TRUE), ]
f <- function(x, digits = 3) ifelse(is.na(x), "-", formatC(x, digits = digits, format = "g"))
sets <- unique(d$set)
rows <- lapply(sets, function(s) {
  b <- d[d$set == s & d$strategy == "before", ]
  a <- d[d$set == s & d$strategy == "after", ]
  if (!nrow(a) || !nrow(b)) return(NULL)
  sprintf("| %s | %d | %d | %s / %s | %s / %s | **%sx** | %s / %s | %s / %s | %s / %s | %s / %s |",
    s, a$K, a$N, f(b$seconds), f(a$seconds), f(b$min_ess_per_s), f(a$min_ess_per_s),
    f(a$min_ess_per_s / b$min_ess_per_s, 2), f(b$median_ess_per_s), f(a$median_ess_per_s),
    f(b$max_rhat), f(a$max_rhat), f(b$cover, 2), f(a$cover, 2),
    if (is.na(a$rmse)) f(b$peak_sd) else f(b$rmse), if (is.na(a$rmse)) f(a$peak_sd) else f(a$rmse))
})
out <- c(
  "# Mixing benchmark: results",
  "",
  "Made by `bench/mixing/run.R` (see README.md there) and `bench/mixing/report.R`, all sets",
  "side by side in two runs on the same shared 15-core machine (4 processes per fit, load",
  "average 6-13 from other work, so seconds are rough). `before`: single-site moves only",
  "(`walk = FALSE`: histogram priors and the joint move for older components), 2000",
  "iterations with 1000 of burn-in; `after`: today's defaults, 4000 with 2000. Each cell is",
  "before / after.",
  "",
  paste("| set | K | N | seconds | slowest ESS/s | ratio | median ESS/s | max R-hat |",
    "coverage | warp RMSE (girls: peak-age sd) |"),
  "|---|---|---|---|---|---|---|---|---|---|",
  unlist(rows),
  "",
  "Where K >= 2 the `before` chains sit in different modes (R-hat 3.7-4.3), and an ESS of",
  "chains that do not mix is no measure of their efficiency: the ratios there compare",
  "stuck chains with moving ones and are not speed-ups or slow-downs. The `after` fits of",
  "two components cover the true shifts and amplitudes in 3 of 4 sets (0.92-1.00; the",
  "fourth, sim10k2s2, ended in a wrong mode), with a warp RMSE of 0.003-0.011 against",
  "fdasrvf's 0.021 (N = 10) and 0.027 (N = 30) on the same cells (bench/quality), but none",
  "reaches R-hat 1.01 at the default lengths.",
  "",
  "The flat-posterior check (`tools/posterior-check.R`, 8 chains x 25000 x 10 sweeps per",
  "K on three constant curves; Kolmogorov-Smirnov distance D to the exact marginals, D99 the",
  "99% point for the chains' ESS): the newest component's ends and centre sit at D =",
  "0.0058-0.0078 with the library's table densities (D99 0.0038) and at 0.0015-0.0027 with",
  "the draws' own densities (`--exactq=1`); every other marginal is within D99 both ways.",
  "Full output in posterior-check-table.txt and posterior-check-exactq.txt."
)
writeLines(out, file.path(here, "results.md"))
cat(out, sep = "\n")
