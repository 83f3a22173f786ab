# Simulated registration problems for the benchmarks: N curves of T points
# sharing one shape under random shifts and noise, and, for K > 1, a state of
# K - 1 older components with histogram priors laid out as a previous call
# would hand it on. Everything is built from R's generator after set.seed().

sim_curves <- function(N, T) {
  time <- seq(0, 1, length.out = T)
  shift <- runif(N, -0.06, 0.06)
  height <- runif(N, 0.8, 1.2)
  y <- vapply(seq_len(N), function(j) {
    u <- time - shift[j]
    height[j] * (exp(-((u - 0.55) / 0.12)^2) + 0.5 * exp(-((u - 0.25) / 0.06)^2)) +
      rnorm(T, sd = 0.04)
  }, numeric(T))
  list(tobs = rep(time, N), yobs = as.vector(y))
}

# Histogram of 14 bins over [lo, hi] with heights shaped like a normal
# density around `mid`; returns list(height, edge).
sim_hist <- function(lo, hi, mid, sd) {
  edge <- seq(lo, hi, length.out = 15)
  centre <- (edge[-1] + edge[-15]) / 2
  list(height = dnorm(centre, mid, sd), edge = edge)
}

# Amplitudes of N curves summing to zero, the largest of size `size`.
sim_amplitudes <- function(N, size) {
  a <- rnorm(N)
  a <- a - mean(a)
  if (max(abs(a)) > 0) a <- a * (size / max(abs(a)))
  a
}

# The 19 arguments of interfaceRC, as a named list for .C.
sim_args <- function(N, T, K, B, niter, nsweep = 1L, nburn = 0L, priorsd = 0.5) {
  curves <- sim_curves(N, T)
  P <- (N + 2) * K + 1
  M <- max(niter - nburn, 0L)
  K1 <- K - 1L
  vbump <- as.vector(vapply(seq_len(B) - 1L, function(b) {
    c(b + 0.1, b + 0.5, b + 0.9) / max(B, 1L)
  }, numeric(3)))
  height <- list(c = matrix(0, 14, K), l = matrix(0, 14, K), r = matrix(0, 14, K),
                 a = matrix(0, 14, K * (N - 1)))
  edge <- list(c = matrix(0, 15, K), l = matrix(0, 15, K), r = matrix(0, 15, K),
               a = matrix(0, 15, K * (N - 1)))
  theta1 <- numeric(0)
  if (K1 >= 1) {
    centre <- seq_len(K1) / (K1 + 1)
    left <- centre - 0.15
    right <- centre + 0.15
    amp <- matrix(0, N - 1, K1)
    for (k in seq_len(K1)) {
      for (part in c("c", "l", "r")) {
        mid <- switch(part, c = centre[k], l = left[k], r = right[k])
        h <- sim_hist(mid - 0.1, mid + 0.1, mid, 0.05)
        height[[part]][, k] <- h$height
        edge[[part]][, k] <- h$edge
      }
      a <- sim_amplitudes(N, 0.25)
      amp[, k] <- a[seq_len(N - 1)]
      h <- sim_hist(-1, 1, 0, 0.3)
      cols <- (k - 1) * (N - 1) + seq_len(N - 1)
      height$a[, cols] <- h$height
      edge$a[, cols] <- h$edge
    }
    theta1 <- c(centre, left, right, as.vector(amp), 0.1)
  }
  # Row-major by bin: row j, column q at j * ncol + q.
  priortab <- unlist(lapply(c(height, edge), function(m) as.vector(t(m))))
  P1 <- (N + 2) * K1 + 1
  thetachain <- numeric(max(M * P, if (K1 >= 1) P1 else 0, 1))
  shiftchain <- numeric(max(M * (N - 1), N - 1, 1))
  vweightchain <- numeric(max(M * B, B, 1))
  tunedscale <- numeric(P)
  if (K1 >= 1) {
    thetachain[seq_len(P1)] <- theta1
    shiftchain[seq_len(N - 1)] <- runif(N - 1, -0.05, 0.05)
    if (B > 0) vweightchain[seq_len(B)] <- 0.1
    tunedscale[seq_len(P1)] <- c(rep(0.02, 3 * K1), rep(0.05, (N - 1) * K1), 0.01)
  }
  list(
    tobs = curves$tobs, yobs = curves$yobs, ncurve = as.integer(N),
    npoint = as.integer(T), niter = as.integer(niter), nsweep = as.integer(nsweep),
    nburn = as.integer(nburn), nbump = as.integer(B), vbumpstart = vbump,
    ncomp = as.integer(K), priorsd = priorsd, priortab = priortab,
    pnormtab = pnorm((0:600 - 301) / 100), thetachain = thetachain,
    shiftchain = shiftchain, vweightchain = vweightchain,
    vbumpchain = numeric(max(M * 3 * B, 1)), tunedscale = tunedscale,
    bestindex = integer(1)
  )
}
