# The slowest direction of a saved fit (e.g. one kept by bench/walksteps.R
# save=<dir>): the acceptance of each block, per-chain means and sds and the
# autocorrelation of the component's centre and ends, and the linear
# combination of the centre, ends, shifts and amplitudes with the longest
# integrated autocorrelation time. That is the direction with the largest
# ratio of the variance of batch means (batches of `batch` iterations, times
# `batch`) to the within-chain variance, from the generalised eigenproblem of
# the two covariances; it is shown by the correlation of its projection with
# each parameter.
#
#   R_LIBS=<lib> Rscript bench/slowdir.R <fit.rds> [batch=200]

suppressPackageStartupMessages(library(bexolt))
argv <- commandArgs(trailingOnly = TRUE)
fit <- readRDS(argv[1])
batch <- if (length(argv) >= 2L) as.integer(sub("^batch=", "", argv[2])) else 200L
arr <- as.array(fit)
dn <- dimnames(arr)[[3]]
nc <- dim(arr)[2]
n <- dim(arr)[1]
cv <- convergence(fit)
cat("acceptance after burn-in, per chain:\n")
print(round(cv$acceptance, 3))

# Each chain's draws of p less the chain's mean, stacked.
centred <- function(p) as.vector(sweep(arr[, , p, drop = TRUE], 2, colMeans(arr[, , p])))
ends <- intersect(c("c[1]", "l[1]", "r[1]", "c[2]", "l[2]", "r[2]"), dn)
for (p in c(ends, "logpost")) {
  x <- arr[, , p]
  ac <- vapply(seq_len(nc), function(j) {
    stats::acf(x[, j], lag.max = 200, plot = FALSE)$acf[c(2, 11, 51, 101, 201)]
  }, numeric(5))
  cat(sprintf("%-7s R-hat %.4f, bulk ESS %.0f; chain means %s; chain sds %s\n", p, cv$rhat[p],
    cv$ess_bulk[p], paste(sprintf("%.4f", colMeans(x)), collapse = " "),
    paste(sprintf("%.4f", apply(x, 2, stats::sd)), collapse = " ")))
  cat(sprintf("        autocorrelation at lags 1, 10, 50, 100, 200: %s\n",
    paste(sprintf("%.3f", rowMeans(ac)), collapse = " ")))
}

shifts <- grep("^shift", dn, value = TRUE)
amps <- grep("^a\\[", dn, value = TRUE)
# The last shift and the last amplitude of each component are minus the sum
# of the others: leave them out. Columns in units of their sd.
P <- c(ends, shifts[-length(shifts)], amps[-length(amps)])
Z <- vapply(P, centred, numeric(n * nc))
Z <- sweep(Z, 2, apply(Z, 2, stats::sd), "/")
W <- stats::cov(Z)
nb <- n %/% batch
B <- do.call(rbind, lapply(seq_len(nc), function(j) {
  rows <- (j - 1L) * n + seq_len(nb * batch)
  t(vapply(seq_len(nb), function(k) {
    colMeans(Z[rows[(k - 1L) * batch + seq_len(batch)], , drop = FALSE])
  }, numeric(length(P))))
}))
V <- stats::cov(B) * batch
e <- eigen(solve(W, V))
tau <- Re(e$values)
v <- Re(e$vectors[, 1L])
proj <- Z %*% v
load <- stats::setNames(apply(Z, 2, function(z) stats::cor(z, proj)), P)
cat(sprintf("\nintegrated autocorrelation times (batches of %d): slowest directions %s\n", batch,
  paste(sprintf("%.0f", tau[1:5]), collapse = ", ")))
single <- diag(V) / diag(W)
cat(sprintf("  single parameters: %s; largest of a shift %.0f, of an amplitude %.0f\n",
  paste(sprintf("%s %.0f", ends, single[ends]), collapse = ", "),
  max(single[intersect(P, shifts)]), max(single[intersect(P, amps)])))
cat("slowest direction, correlation of its projection with the parameters (largest 10):\n")
print(round(load[order(-abs(load))][1:10], 3))
amean <- apply(arr[, , amps, drop = FALSE], 3, mean)
cat(sprintf("correlation of the amplitudes' loadings with their posterior means: %.3f\n",
  stats::cor(load[intersect(P, amps)], amean[intersect(P, amps)])))
c1 <- centred(ends[1])
others <- vapply(setdiff(ends, ends[1]), centred, numeric(n * nc))
cat(sprintf("R^2 of %s on the other ends within chains: %.3f; on the shifts: %.3f\n", ends[1],
  summary(stats::lm(c1 ~ others - 1))$r.squared,
  summary(stats::lm(c1 ~ Z[, intersect(P, shifts)] - 1))$r.squared))
