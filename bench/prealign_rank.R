# Which pre-aligned start ranks first at 200 curves: the log posterior with the prior as a
# product (which overflows to +Inf at 200 curves of 100 points on [0, 1]) against the
# log-space prior, and the warp RMSE of the start ranked first (as bench/quality/prealign.R
# measures it). Run: Rscript bench/prealign_rank.R
suppressMessages(library(bexolt))
ns <- asNamespace("bexolt")
warp_rmse <- function(W, truth, time) {
  t <- time[, 1]
  keep <- t >= min(t) + 0.1 * diff(range(t)) & t <= max(t) - 0.1 * diff(range(t))
  a <- W - rowMeans(W); b <- truth - rowMeans(truth)
  sqrt(mean((a[keep, ] - b[keep, ])^2))
}
for (seed in 1:3) {
  set.seed(1000 * 200 + 10 * 100 + seed)
  sim <- simulate_curves(ncurve = 200, npoint = 100)
  cands <- ns$prealign_start(sim$time, sim$y)
  for (lp in c(FALSE, TRUE)) {
    model <- list(time = sim$time, y = sim$y, N = 200L, T = 100L, B = 0L, bumpstart = matrix(0, 0, 3),
                  priorsd = 0.5, ranges = ns$data_ranges(sim$time, sim$y), logprior = lp, exactsum = lp)
    r <- ns$rank_starts(model, cands, double(29L * 202L))
    top <- r[[1]]
    cat(sprintf("seed %d logprior %s: top logpost %g kind %s RMSE %.4f\n", seed, lp, top$logpost, top$kind,
      warp_rmse(ns$warptimes_rc(sim$time, 1L, top$theta, top$shift), sim$warped, sim$time)))
  }
}
