# Posterior check of the sampler on problems whose posterior is known exactly.
#
# Every curve is constant in time at its own level, so whatever the warp does
# to the times, curve m read at curve r's warped times gives its level: the
# data carry no information on shifts or warp components, and those have
# their prior as posterior. With no variance bumps the noise sd sigma has a
# one-dimensional posterior,
#   p(sigma) ~ sigma^(-T) exp(-T S / (2 sigma^2)) * sigma^(-1.01) exp(-0.01 / sigma)
# on (0, yrange), where S is the mean over the N(N-1) ordered pairs of curves
# of the squared difference of their levels: the pairwise log-likelihood is
# the average of the pairs' Gaussian log densities over the T points, and the
# inverse-gamma(0.01, 0.01) kernel is applied to sigma itself.
#
# The check runs independent chains through interfaceRC for K = 1 and K = 2
# and compares the pooled stored draws of every marginal below with its exact
# distribution function by the Kolmogorov-Smirnov distance D:
#   shifts s1, s2 and the derived s3 = -(s1 + s2)      (N = 3)
#   newest component: left end, centre, right end, amplitudes a1, a2 and a3
#   K = 2, older component: left end, centre, right end, amplitudes a1, a2
#   sigma
# Draws are autocorrelated, so D is compared with a fixed tolerance and the
# effective sample size of each marginal is printed beside it, with the 99%
# point of D for that many independent draws.
#
# The shifts mix slowly (their proposal scale is fixed at a hundredth of the
# time range, an eighth of their prior sd) and set the sample size. The
# newest component's ends and centre sit about 0.007 from their exact
# distribution, well above the noise: the proposal densities read the normal
# distribution function from the 601-entry table at the lower edge of a 0.01
# cell, so the Hastings correction of a step whose bounds lie within three
# scales is slightly off. A replica of those three steps in R gives the same
# distance with the table and none with pnorm(), so it is the table's, not
# the code's; the tolerance leaves room for it.
#
# Usage: Rscript tools/posterior-check.R [--chains=8] [--niter=25000]
#          [--nsweep=10] [--tol=0.03] [--cores=2] [--seed=20240601]
#          [--reference=1]
# --reference=1 runs the chains through runRC with path 0, which evaluates
# every proposal with the exported likely(), instead of the default
# interfaceRC; --exactq=1 runs them through runRC with weight 1 and the
# Hastings corrections of the draws' own density, which
# removes the table's offset of the newest component's ends and centre;
# with it, --compmoves=1 adds the moves of whole components (2: each side
# resized as well; 3: each component relocated as well; 4: each centre slid
# with each end as well). --sortedsum=1 (alone or with --exactq=1) forms
# the pair sums from one sorted sweep instead of the pair loop. --curvestep=1
# (alone or with the others) adds the joint step on each curve's shift and
# amplitudes after every sweep, --compjoint=1 the joint step on each
# component's centre, ends and amplitude level. --walk=k adds k proposals of
# the multivariate random walk after every sweep, and with --mvscreen=1 the
# walk's proposals are screened by its Gaussian before they are evaluated
# (a poor screen here: the posterior of the ends and amplitudes is their
# bounded prior, so only its second stage keeps the marginals). --hop=1
# adds the hops of curves after every sweep past burn-in: of curve 1 (shift
# 2, amplitudes 0.8) and of the derived curve 3 (shift -1.5, amplitudes -0.6).
# Exit status 1 when any D exceeds the tolerance. Sourced, the file defines
# the functions only (tests/testthat/test-posterior.R runs a short check).

default_options <- function() {
  list(chains = 8, niter = 25000, nsweep = 10, tol = 0.03, cores = 2, seed = 20240601,
       reference = 0, exactq = 0, compmoves = 0, sortedsum = 0, curvestep = 0,
       compjoint = 0, walk = 0, mvscreen = 0, hop = 0)
}

# The problem: N = 3 constant curves of T = 10 points on [0, 10].
N <- 3L
T <- 10L
levels <- c(0, 1, 0.35)
priorsd <- 0.5
tobs <- rep(seq(0, 10, length.out = T), N)
yobs <- rep(levels, each = T)
tmin <- 0
tmax <- 10
trange <- tmax - tmin
yrange <- diff(range(levels[-N]))
nburn <- 300L
discard <- 200L  # stored rows dropped from the front of each chain
pnormtab <- pnorm(((0:600) - 301) / 100)

# Older component of the K = 2 runs: 14-bin histograms whose ranges keep the
# bounds of its joint move fixed (left ends below centres below right ends,
# amplitudes within 0.45 of zero), with uneven heights.
older <- list(
  l = list(edges = seq(0, 3, length.out = 15), heights = c(1:7, 7:1) + 0.5),
  c = list(edges = seq(3.5, 6.5, length.out = 15), heights = rep(c(1, 3), 7)),
  r = list(edges = seq(7, 10.5, length.out = 15), heights = 14:1),
  a1 = list(edges = seq(-0.45, 0.3, length.out = 15), heights = c(rep(1, 7), rep(4, 7))),
  a2 = list(edges = seq(-0.3, 0.45, length.out = 15), heights = (1:14)^2)
)

# priortab for K = 2: row j of column q at j * ncol + q. The newest
# component's columns hold zero heights and edges far outside the data,
# which must be ignored.
priortab_k2 <- function() {
  K <- 2L
  tab <- double(29 * K * (N + 2))
  h0 <- 14 * K * (N + 2)
  off <- list(
    height = c(c = 0, l = 14 * K, r = 28 * K, a = 42 * K),
    edge = c(c = h0, l = h0 + 15 * K, r = h0 + 30 * K, a = h0 + 45 * K)
  )
  put <- function(which, ncol, col, el) {
    for (j in 0:13) tab[off$height[[which]] + j * ncol + col + 1] <<- el$heights[j + 1]
    for (j in 0:14) tab[off$edge[[which]] + j * ncol + col + 1] <<- el$edges[j + 1]
  }
  junk <- list(edges = seq(100, 101, length.out = 15), heights = rep(0, 14))
  put("c", K, 0, older$c)
  put("l", K, 0, older$l)
  put("r", K, 0, older$r)
  put("a", K * (N - 1), 0, older$a1)
  put("a", K * (N - 1), 1, older$a2)
  for (w in c("c", "l", "r")) put(w, K, 1, junk)
  put("a", K * (N - 1), 2, junk)
  put("a", K * (N - 1), 3, junk)
  tab
}

run_chain <- function(K, seed, opt) {
  P <- (N + 2) * K + 1
  M <- opt$niter - nburn
  theta <- double(M * P)
  shift <- double(M * (N - 1))
  tuned <- double(P)
  priortab <- double(29 * K * (N + 2))
  if (K == 2) {
    theta[1:6] <- c(5, 1.5, 8.5, 0, 0, 0.7)
    tuned[1:6] <- c(0.6, 0.6, 0.6, 0.15, 0.15, 0.1)
    priortab <- priortab_k2()
  }
  set.seed(seed)
  entry <- if (isTRUE(opt$exactq == 1) || isTRUE(opt$reference == 1) ||
    isTRUE(opt$sortedsum == 1) || isTRUE(opt$curvestep == 1) || isTRUE(opt$compjoint == 1) ||
    isTRUE(opt$walk > 0) || isTRUE(opt$hop == 1)) {
    # runRC at weight 1, either with the Hastings corrections taken from the
    # density each truncated-normal draw actually has (and the moves of whole
    # components), or on the reference path; the chains come back row by
    # row, as interfaceRC writes them.
    options <- if (isTRUE(opt$exactq == 1)) {
      list(exactq = TRUE, compmoves = as.integer(opt$compmoves))
    } else if (isTRUE(opt$reference == 1)) {
      list(path = 0L)
    } else {
      list()
    }
    options$sortedsum <- isTRUE(opt$sortedsum == 1)
    options$curvestep <- isTRUE(opt$curvestep == 1)
    options$compjoint <- isTRUE(opt$compjoint == 1)
    options$mvsteps <- as.integer(opt$walk)
    options$mvscreen <- isTRUE(opt$mvscreen == 1)
    hops <- if (isTRUE(opt$hop == 1)) {
      c(1, 2, rep(0.8, K), 3, -1.5, rep(-0.6, K))
    }
    function(...) {
      a <- list(...)
      start <- list(vbump = a$vbumpstart, adapt = if (!is.null(hops)) list(hop = hops))
      if (a$ncomp > 1L) {
        start$older <- list(theta = a$thetachain[1:6], shift = a$shiftchain[1:2],
          vweight = double(0), scale = a$tunedscale[1:6])
      }
      res <- bexolt:::run_rc(
        bexolt:::rc_data(a$tobs, a$yobs, a$ncurve, a$npoint, a$ncomp, a$nbump, a$priorsd,
          a$priortab),
        start, c(list(niter = a$niter, nburn = a$nburn, nsweep = a$nsweep), options)
      )
      list(thetachain = as.double(t(res$theta)), shiftchain = as.double(t(res$shift)),
        tunedscale = res$tunedscale)
    }
  } else {
    function(...) .C(bexolt:::C_interfaceRC, ...)
  }
  utils::capture.output(out <- entry(
    tobs = tobs, yobs = yobs, ncurve = N, npoint = T, niter = as.integer(opt$niter),
    nsweep = as.integer(opt$nsweep), nburn = nburn, nbump = 0L, vbumpstart = double(0),
    ncomp = as.integer(K), priorsd = priorsd, priortab = priortab, pnormtab = pnormtab,
    thetachain = theta, shiftchain = shift, vweightchain = double(0), vbumpchain = double(0),
    tunedscale = tuned, bestindex = 0L
  ))
  keep <- -seq_len(discard)
  th <- matrix(out$thetachain, ncol = P, byrow = TRUE)[keep, , drop = FALSE]
  sh <- matrix(out$shiftchain, ncol = N - 1, byrow = TRUE)[keep, , drop = FALSE]
  k <- K  # the newest component
  a <- function(comp, i) th[, 3 * K + (comp - 1) * (N - 1) + i]
  draws <- list(
    "shift 1" = sh[, 1], "shift 2" = sh[, 2], "shift 3 (derived)" = -(sh[, 1] + sh[, 2]),
    "newest left end" = th[, K + k], "newest centre" = th[, k],
    "newest right end" = th[, 2 * K + k],
    "newest amplitude 1" = a(k, 1), "newest amplitude 2" = a(k, 2),
    "newest amplitude 3 (derived)" = -(a(k, 1) + a(k, 2))
  )
  if (K == 2) {
    draws <- c(draws, list(
      "older left end" = th[, K + 1], "older centre" = th[, 1], "older right end" = th[, 2 * K + 1],
      "older amplitude 1" = a(1, 1), "older amplitude 2" = a(1, 2)
    ))
  }
  draws$sigma <- th[, P]
  list(draws = draws, tuned = out$tunedscale)
}

# Exact distribution functions. A density known up to a constant on [lo, hi]
# is integrated on a fine grid (composite Simpson on each cell through the
# midpoint) and the CDF interpolated linearly.
cdf_from_density <- function(f, lo, hi, n = 20000) {
  x <- seq(lo, hi, length.out = n + 1)
  mid <- (x[-1] + x[-length(x)]) / 2
  fx <- f(x)
  cell <- (fx[-1] + 4 * f(mid) + fx[-length(fx)]) / 6 * diff(x)
  cum <- c(0, cumsum(cell))
  cum <- cum / cum[length(cum)]
  function(q) approx(x, cum, xout = q, yleft = 0, yright = 1, ties = "ordered")$y
}

# (u, v) with density exp(-(u^2 + v^2 + (u+v)^2) / (2 sd^2)) on the box
# |u|, |v| <= b and, when `sumbound`, |u + v| <= b: the marginal of u is a
# normal density times a difference of normal distribution functions,
#   u^2 + v^2 + (u+v)^2 = 3u^2/2 + 2 (v + u/2)^2.
pair_marginal <- function(sd, b, sumbound) {
  f <- function(u) {
    lo <- if (sumbound) pmax(-b, -b - u) else -b
    hi <- if (sumbound) pmin(b, b - u) else b
    s <- sd / sqrt(2)
    exp(-3 * u^2 / (4 * sd^2)) * pmax(pnorm((hi + u / 2) / s) - pnorm((lo + u / 2) / s), 0)
  }
  cdf_from_density(f, -b, b)
}

# w = u + v for the same pair without the sum bound:
#   u^2 + (w-u)^2 + w^2 = 3w^2/2 + 2 (u - w/2)^2, with u and w - u in [-b, b].
sum_marginal <- function(sd, b) {
  f <- function(w) {
    lo <- pmax(-b, w - b)
    hi <- pmin(b, w + b)
    s <- sd / sqrt(2)
    exp(-3 * w^2 / (4 * sd^2)) * pmax(pnorm((hi - w / 2) / s) - pnorm((lo - w / 2) / s), 0)
  }
  cdf_from_density(f, -2 * b, 2 * b)
}

# A histogram density: height of the bin holding x.
hist_density <- function(el) {
  function(x) {
    j <- findInterval(x, el$edges, rightmost.closed = TRUE, all.inside = TRUE)
    ifelse(x < el$edges[1] | x > el$edges[15], 0, el$heights[j])
  }
}

# The older amplitudes: h1(u) h2(v) phi((u + v) / priorsd), the last
# factor from the derived amplitude of the last curve. The marginal of u is
# h1(u) times the sum over v's bins of the normal mass the bin carries.
older_amp_marginal <- function(mine, other) {
  h <- hist_density(mine)
  f <- function(u) {
    e <- other$edges
    mass <- vapply(u, function(x) {
      sum(other$heights * (pnorm((e[-1] + x) / priorsd) - pnorm((e[-15] + x) / priorsd)))
    }, numeric(1))
    h(u) * mass
  }
  cdf_from_density(f, mine$edges[1], mine$edges[15])
}

exact_cdfs <- function(K) {
  sds <- trange * 0.25 * priorsd
  q <- 0.25 * trange
  shift <- pair_marginal(sds, q, sumbound = FALSE)
  amp <- pair_marginal(priorsd, 1, sumbound = TRUE)
  tlow <- tmin - 0.1 * trange
  width <- 1.2 * trange
  u <- function(x) pmin(pmax((x - tlow) / width, 0), 1)
  S <- mean(outer(levels, levels, "-")[!diag(N)]^2)
  sigma <- cdf_from_density(function(s) {
    ifelse(s > 0, exp(-(T + 1.01) * log(s) - T * S / (2 * s^2) - 0.01 / s), 0)
  }, 0, yrange)
  cdfs <- list(
    "shift 1" = shift, "shift 2" = shift, "shift 3 (derived)" = sum_marginal(sds, q),
    # The newest component's ends and centre carry no prior: uniform on
    # tlow < left < centre < right < thigh, so min, median and max of three
    # uniforms.
    "newest left end" = function(x) 1 - (1 - u(x))^3,
    "newest centre" = function(x) 3 * u(x)^2 - 2 * u(x)^3,
    "newest right end" = function(x) u(x)^3,
    # The three amplitudes enter symmetrically: the derived one has the
    # stored ones' marginal.
    "newest amplitude 1" = amp, "newest amplitude 2" = amp, "newest amplitude 3 (derived)" = amp
  )
  if (K == 2) {
    cdfs <- c(cdfs, list(
      "older left end" = cdf_from_density(hist_density(older$l), 0, 3),
      "older centre" = cdf_from_density(hist_density(older$c), 3.5, 6.5),
      "older right end" = cdf_from_density(hist_density(older$r), 7, 10.5),
      "older amplitude 1" = older_amp_marginal(older$a1, older$a2),
      "older amplitude 2" = older_amp_marginal(older$a2, older$a1)
    ))
  }
  cdfs$sigma <- sigma
  cdfs
}

ks_distance <- function(x, cdf) {
  x <- sort(x)
  n <- length(x)
  F <- cdf(x)
  max(seq_len(n) / n - F, F - (seq_len(n) - 1) / n)
}

# Effective sample size of one chain from its initial positive sequence of
# autocorrelations (pairs summed while positive).
ess <- function(x) {
  n <- length(x)
  x <- x - mean(x)
  v <- sum(x^2) / n
  if (v == 0) return(NA_real_)
  lagmax <- min(n - 1, 5000)
  ac <- Re(fft(Mod(fft(c(x, double(n))))^2, inverse = TRUE))[1:(lagmax + 1)] / (2 * n) / n / v
  tau <- -1
  for (m in seq(1, lagmax, by = 2)) {
    g <- ac[m] + ac[m + 1]
    if (g <= 0) break
    tau <- tau + 2 * g
  }
  n / max(tau, 1)
}

check_k <- function(K, opt = default_options()) {
  seeds <- opt$seed + K * 1000 + seq_len(opt$chains)
  runs <- parallel::mclapply(seeds, function(s) run_chain(K, s, opt), mc.cores = opt$cores)
  failed <- vapply(runs, inherits, logical(1), "try-error")
  if (any(failed)) stop("a chain failed: ", runs[[which(failed)[1]]])
  cdfs <- exact_cdfs(K)
  rows <- lapply(names(cdfs), function(nm) {
    x <- unlist(lapply(runs, function(r) r$draws[[nm]]))
    n_eff <- sum(vapply(runs, function(r) ess(r$draws[[nm]]), numeric(1)))
    data.frame(K = K, marginal = nm, draws = length(x), ess = round(n_eff),
               D = ks_distance(x, cdfs[[nm]]))
  })
  do.call(rbind, rows)
}

if (sys.nframe() == 0L) {
  suppressPackageStartupMessages(library(bexolt))
  opt <- default_options()
  for (a in commandArgs(trailingOnly = TRUE)) {
    kv <- strsplit(sub("^--", "", a), "=", fixed = TRUE)[[1]]
    if (length(kv) != 2 || !kv[1] %in% names(opt)) stop("unknown argument ", a)
    opt[[kv[1]]] <- as.numeric(kv[2])
  }
  started <- Sys.time()
  res <- rbind(check_k(1L, opt), check_k(2L, opt))
  res$pass <- res$D <= opt$tol
  cat(sprintf(paste0(
    "posterior check: N = %d constant curves, T = %d, priorsd = %g, B = 0; per K %d chains ",
    "of %d iterations x %d sweeps, nburn = %d, first %d stored rows dropped; pass when ",
    "D <= %g\n"
  ), N, T, priorsd, opt$chains, opt$niter, opt$nsweep, nburn, discard, opt$tol))
  # For scale: the 99% point of D for that many independent draws.
  res$D99 <- sprintf("%.4f", 1.63 / sqrt(res$ess))
  res$D <- sprintf("%.4f", res$D)
  print(res, row.names = FALSE)
  cat(sprintf("max D = %s; %.0f s\n", max(res$D), as.numeric(Sys.time() - started, units = "secs")))
  if (!all(res$pass)) {
    cat("posterior check FAILED\n")
    quit(status = 1)
  }
  cat("posterior check passed\n")
}
