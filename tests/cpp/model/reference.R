# Reference values for warp_test.cpp and likely_test.cpp, computed by an
# implementation of the model that shares nothing with src/: the warp solved
# by bisection on tau - h b(tau) = s, the interpolation by approx(rule = 2),
# the normal table read as pnorm((i - 301)/100). Run: Rscript reference.R
options(digits = 17)

w <- function(s, c, L, R, a) {
  h <- a * 0.649519052838329 * min(L, R)
  b <- function(t) {
    ifelse(t <= c, (1 - ((t - c) / L)^2)^2, (1 - ((t - c) / R)^2)^2)
  }
  if (a == 0 || s <= c - L || s >= c + R) return(s)
  lo <- c - L
  hi <- c + R
  for (i in 1:200) {
    m <- (lo + hi) / 2
    if (m - h * b(m) < s) lo <- m else hi <- m
  }
  t <- (lo + hi) / 2
  t + h * b(t)
}

tab <- function(z) {
  i <- trunc(z * 100 + 301)
  i <- if (is.na(i) || i <= 0) 0 else if (i > 599) 600 else i
  pnorm((i - 301) / 100)
}

dens <- function(x, sd, lo, hi) {
  exp(-x^2 / (2 * sd^2)) / sd / (sd * 2.5066282745951782) /
    (tab(hi / sd) - tab(lo / sd))
}

kern <- function(t, vb) {
  s <- 0
  for (b in 3 * seq_len(length(vb) %/% 3) - 2) {
    l <- vb[b]
    m <- vb[b + 1]
    r <- vb[b + 2]
    if (m < t && t < r) {
      s <- s + (1 - ((t - m) / (r - m))^2)^2
    } else if (l < t && t <= m) {
      s <- s + (1 - ((t - m) / (m - l))^2)^2
    }
  }
  s
}

# tobs, yobs: N x T; cen, lft, rgt: K; amp: K x (N-1); shift: the N-1 free
# shifts; histprod: product of the older components' histogram factors.
lik <- function(tobs, yobs, cen, lft, rgt, amp, sigma, shift, vb, vw,
                tmin, tmax, psd, histprod = 1) {
  N <- nrow(tobs)
  K <- length(cen)
  tr <- tmax - tmin
  amp <- cbind(amp, -rowSums(amp))
  shift <- c(shift, -sum(shift))
  sds <- tr * 0.25 * psd
  P <- histprod
  for (i in seq_len(N - 1)) {
    P <- P * dens(shift[i], sds, -tr / 4, tr / 4) * dens(amp[K, i], psd, -1, 1)
  }
  P <- P * dens(shift[N], sds, -tr / 4, tr / 4)
  for (k in K:1) P <- P * dens(amp[k, N], psd, -1, 1)
  W <- tobs + shift
  for (j in 1:N) {
    for (k in 1:K) {
      W[j, ] <- sapply(W[j, ], w, c = cen[k], L = cen[k] - lft[k],
                       R = rgt[k] - cen[k], a = amp[k, j])
    }
  }
  ll <- 0
  for (r in 1:N) {
    for (m in setdiff(1:N, r)) {
      X <- W[r, ]
      yi <- approx(W[m, ], yobs[m, ], xout = X, rule = 2)$y
      v <- sigma^2 + 2 * sapply(X, kern, vb = vb)^2 * sum(vw^2)
      terms <- (yobs[r, ] - yi)^2 / (2 * v) + log(sqrt(6.283185307 * v))
      ll <- ll - sum(terms) / (N * (N - 1))
    }
  }
  list(value = log(P) + ll, warped = W, shift = shift)
}

none <- numeric(0)

cat("warp3, c = 5, L = 1, R = 2, a = 0.5\n")
s <- c(4.2, 4.5, 5 - 0.5 * 0.649519052838329, 5, 6, 6.9)
print(sapply(s, w, c = 5, L = 1, R = 2, a = 0.5))
cat("a = -0.5 at 5 and 6\n")
print(sapply(c(5, 6), w, c = 5, L = 1, R = 2, a = -0.5))
cat("two components, disjoint windows\n")
s <- c(2.5, 3, 3.5, 5, 6, 6.5)
print(sapply(s, function(s) w(w(s, 3, 1, 1, 0.4), 6, 1.5, 1, -0.3)))
cat("two components, overlapping windows, and the other order\n")
s <- c(4.5, 5, 5.5, 6, 6.3)
print(sapply(s, function(s) w(w(s, 5, 1, 2, 0.5), 5.5, 1, 1, -0.4)))
print(sapply(s, function(s) w(w(s, 5.5, 1, 1, -0.4), 5, 1, 2, 0.5)))

t3 <- rbind(0:2, 0:2)
y3 <- rbind(c(0, 1, 0), c(0, 2, 0))
cat("likely: example 1, example 2\n")
print(lik(t3, y3, 1, .5, 1.5, matrix(0), 1, 0, none, none, 0, 2, .5)$value)
print(lik(t3, y3, 1, .5, 1.5, matrix(0), 1, 0, c(0, 1, 2), .5, 0, 2, .5)$value)

cat("example 3\n")
t5 <- rbind(c(0, .5, 1, 1.5, 2), c(0, .5, 1, 1.5, 2))
y5 <- rbind(c(0, 1, 2, 1, 0), c(0, 1, 2, 1, 0))
print(lik(t5, y5, 1, .5, 1.5, matrix(.5), 1, .25, none, none, 0, 2, .5))

cat("three curves, two components (heights 0.5 + 0.1 j, edges e0 + 0.25 j)\n")
tN <- rbind(c(0, .4, .8, 1.2, 1.6, 2), c(.1, .5, .9, 1.3, 1.7, 2.1),
            c(-.1, .3, .7, 1.1, 1.5, 1.9))
yN <- rbind(c(0, .8, 1.5, 1.1, .3, 0), c(.1, .9, 1.4, 1, .2, -.1),
            c(0, .5, 1.6, 1.2, .4, .1))
h <- function(x, e0) 0.5 + 0.1 * (findInterval(x, e0 + 0.25 * (0:14)) - 1)
hp <- h(0.8, -1) * h(0.4, -1) * h(1.2, -1) * h(0.3, -1.75) * h(-0.2, -1.75)
amp <- rbind(c(.3, -.2), c(-.25, .1))
print(lik(tN, yN, c(.8, 1.3), c(.4, 1.0), c(1.2, 1.8), amp, .3,
          c(.05, -.08), c(.2, 1, 1.9), .2, 0, 2, .5, hp))

cat("last-curve underflow\n")
print(lik(t3, y3, 1, .5, 1.5, matrix(0), 1, 7.1, none, none, 0, 2, .5)$value)

cat("interpolation beyond the ends, three curves\n")
ti <- rbind(c(0, 1, 2, 3), c(.5, 1, 2, 3), c(-1, .5, 2, 3.5))
yi <- rbind(c(5, 7, 4, 4.5), c(2, 1, 0, 1), c(1, 2, 3, 3))
print(lik(ti, yi, 1, .5, 1.5, matrix(0, 1, 2), 1, c(0, 0), none, none,
          0, 2, .5)$value)
