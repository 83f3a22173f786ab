# Quality and cost of the pre-alignment start alone (no sampling).
# Simulated curves (simulate_curves() defaults, one component): warp RMSE
# against the truth, both centred across curves, over the middle 80% of
# the time range, for the candidate of lowest misfit, the one of highest
# log posterior (the library's, as logpost_rc() gives it), the shifts-only
# candidate and no registration; the time of prealign_start().
# Berkeley growth velocity curves: sd across children of the age of the
# pubertal peak (largest velocity after age 8, refined by a parabola
# through the three grid values around it) carried through each child's
# warp, raw and for every candidate.
# Run from the package root with bexolt installed (one core):
#   Rscript bench/quality/prealign.R
# Writes bench/quality/prealign.md and prealign.csv.
suppressMessages(library(bexolt))
ns <- asNamespace("bexolt")
prealign_start <- get("prealign_start", ns)
rank_starts <- get("rank_starts", ns)
warptimes_rc <- get("warptimes_rc", ns)
data_ranges <- get("data_ranges", ns)

warp_rmse <- function(W, truth, time) {
  t <- time[, 1]
  keep <- t >= min(t) + 0.1 * diff(range(t)) & t <= max(t) - 0.1 * diff(range(t))
  a <- W - rowMeans(W)
  b <- truth - rowMeans(truth)
  sqrt(mean((a[keep, ] - b[keep, ])^2))
}

model_of <- function(time, y) {
  list(
    time = time, y = y, N = ncol(y), T = nrow(y), B = 0L,
    bumpstart = matrix(0, 0, 3), priorsd = 0.5, ranges = data_ranges(time, y)
  )
}

logposts <- function(time, y, cands) {
  N <- ncol(y)
  r <- rank_starts(model_of(time, y), cands, double(29L * (N + 2L)))
  lp <- vapply(r, `[[`, numeric(1), "logpost")
  key <- vapply(r, function(x) paste(x$theta, collapse = ","), "")
  lp[match(vapply(cands, function(x) paste(x$theta, collapse = ","), ""), key)]
}

# Warm up (byte-compiles what is timed).
set.seed(99)
w <- simulate_curves(ncurve = 6, npoint = 40)
invisible(prealign_start(w$time, w$y))

rows <- list()
for (T in c(50L, 100L)) {
  for (N in c(5L, 10L, 30L, 60L, 100L, 200L)) {
    for (seed in 1:3) {
      set.seed(1000 * N + 10 * T + seed)
      sim <- simulate_curves(ncurve = N, npoint = T)
      el <- system.time(cands <- prealign_start(sim$time, sim$y))[["elapsed"]]
      rm <- vapply(cands, function(cand) {
        warp_rmse(warptimes_rc(sim$time, 1L, cand$theta, cand$shift), sim$warped, sim$time)
      }, numeric(1))
      mis <- vapply(cands, `[[`, numeric(1), "misfit")
      lp <- logposts(sim$time, sim$y, cands)
      rows[[length(rows) + 1L]] <- data.frame(
        N = N, T = T, seed = seed, seconds = el, ncand = length(cands),
        rmse_misfit = rm[which.min(mis)], rmse_logpost = rm[which.max(lp)],
        rmse_shifts = rm[1L], rmse_none = warp_rmse(sim$time, sim$warped, sim$time)
      )
      cat(sprintf("N %3d T %3d seed %d  %.2f s  rmse %.4f\n", N, T, seed, el, rm[which.min(mis)]))
    }
  }
}
sims <- do.call(rbind, rows)

peaks <- function(v) {
  t <- v$time
  apply(v$y, 2, function(y) {
    later <- which(t > 8)
    i <- later[which.max(y[later])]
    y0 <- y[i - 1L]
    y1 <- y[i]
    y2 <- y[i + 1L]
    t[i] + (y0 - y2) / (2 * (y0 - 2 * y1 + y2)) * (t[2] - t[1])
  })
}
growth <- list()
for (sx in c("girl", "boy")) {
  v <- growth_velocity(berkeley_growth, sex = sx)
  N <- ncol(v$y)
  tm <- matrix(v$time, length(v$time), N)
  el <- system.time(cands <- prealign_start(tm, v$y))[["elapsed"]]
  pk <- peaks(v)
  lp <- logposts(tm, v$y, cands)
  growth[[length(growth) + 1L]] <- data.frame(
    children = sx, start = "raw", centre = NA, left = NA, right = NA, misfit = NA,
    sigma = NA, logpost = NA, sd_peak = sd(pk), seconds = NA
  )
  for (i in seq_along(cands)) {
    cand <- cands[[i]]
    wp <- warptimes_rc(matrix(pk, 1L), 1L, cand$theta, cand$shift)
    growth[[length(growth) + 1L]] <- data.frame(
      children = sx, start = cand$kind, centre = cand$placement[[1]],
      left = cand$placement[[2]], right = cand$placement[[3]], misfit = cand$misfit,
      sigma = cand$theta[length(cand$theta)], logpost = lp[i], sd_peak = sd(wp[1, ]),
      seconds = if (i == 1L) el else NA
    )
  }
}
growth <- do.call(rbind, growth)

utils::write.csv(sims, "bench/quality/prealign.csv", row.names = FALSE)
agg <- stats::aggregate(
  cbind(seconds, rmse_misfit, rmse_logpost, rmse_shifts, rmse_none, ncand) ~ N + T,
  data = sims, FUN = mean
)
worst <- stats::aggregate(rmse_misfit ~ N + T, data = sims, FUN = max)
agg$rmse_misfit_max <- worst$rmse_misfit
agg <- agg[order(agg$T, agg$N), ]
f <- function(x, d = 4) ifelse(is.na(x), "", formatC(x, format = "f", digits = d))
md <- c(
  "# Pre-alignment start alone",
  "",
  sprintf("bexolt %s, R %s, one core. Mean of 3 data sets per row.", packageVersion("bexolt"), getRversion()),
  "",
  "## Simulated curves, one component",
  "",
  "| N | T | seconds | candidates | RMSE lowest misfit | worst of 3 | RMSE highest log posterior | RMSE shifts only | RMSE none |",
  "|---|---|---|---|---|---|---|---|---|",
  sprintf(
    "| %d | %d | %s | %s | %s | %s | %s | %s | %s |", agg$N, agg$T, f(agg$seconds, 2),
    f(agg$ncand, 1), f(agg$rmse_misfit), f(agg$rmse_misfit_max), f(agg$rmse_logpost),
    f(agg$rmse_shifts), f(agg$rmse_none)
  ),
  "",
  "## Berkeley growth velocity, sd of the age of the pubertal peak",
  "",
  "| children | start | centre | left | right | misfit | sigma | log posterior | sd of peak age | seconds |",
  "|---|---|---|---|---|---|---|---|---|---|",
  sprintf(
    "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |", growth$children, growth$start,
    f(growth$centre, 2), f(growth$left, 2), f(growth$right, 2), f(growth$misfit, 3),
    f(growth$sigma, 3), f(growth$logpost, 1), f(growth$sd_peak, 3), f(growth$seconds, 2)
  )
)
writeLines(md, "bench/quality/prealign.md")
