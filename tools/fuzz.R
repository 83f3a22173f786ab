# Randomized malformed input for bexolt() and for a direct .C call of
# interfaceRC.
#
# fuzz_cases(n, seed) makes n argument lists for bexolt(): a small valid call
# with one to three of its arguments replaced by a malformed value drawn from
# the pools below (wrong types, lengths and dimensions, NA, NaN and Inf,
# unordered or tied times, unordered bumps, a zero value range, one curve,
# absurd counts). With extreme = TRUE the pools also hold legal values of
# extreme scale (data or times scaled by 1e-320 to 1e307, priorsd from
# 1e-300 to 1e300). fuzz_run(cases) calls bexolt() on each and classifies
# what came back:
#   "refused"  a bexolt_error whose message names an argument in backticks
#   "fit"      a bexolt_fit whose stored log posterior is finite throughout
#   "unnamed"  any other error: the user is not told which argument is wrong
#   "silent"   a fit with a NaN or infinite log posterior, or one whose
#              chain never moves in ten stored iterations: wrong output
#              without a word
# The pools hold only values that are malformed or cheap, so a case that is
# accepted runs a few dozen iterations: a hang is a fault, not a slow case.
#
# fuzz_rc_cases(n, seed, extreme) and fuzz_rc_run(cases) do the same for .C
# calls of interfaceRC, every vector allocated at the length its scalars ask
# for: vector lengths are the caller's duty, since .C passes none and the
# library cannot see a short vector. extreme adds priorsd of 1e-300 and
# 1e300, constant curves and values of 1e300 and 1e-300. An outcome there is
# "refused" (an R error), "ran" or "silent" (a stored row holding NaN, or ten
# or more stored rows that never move although sweeps ran).
#
# Run from the command line for a longer search; exit status 1 when any case
# is "unnamed" or "silent" or the child R process dies:
#   Rscript tools/fuzz.R [cases] [seed] [extreme: 1 (default) or 0]

fuzz_base <- function() {
  t <- seq(0, 1, length.out = 8)
  y <- vapply(1:4, function(j) sin(2 * pi * (t - 0.05 * j)) + 0.01 * j, numeric(8))
  list(y = y, time = t, niter = 20, nburn = 10, chains = 1, cores = 1, seed = 1)
}

# Malformed values, by the argument they replace. Functions of the valid
# value make the structural damage (a permuted, duplicated or cut vector).
fuzz_pools <- function(extreme = FALSE) {
  bad_scalar <- list(
    NA, NA_real_, NaN, Inf, -Inf, -1, 0.5, 2.5, 3e9, -3e9, .Machine$integer.max + 1,
    "10", TRUE, NULL, c(10, 20), numeric(0), list(10), 1i, factor("10"),
    as.Date("2020-01-01"), matrix(10, 1, 1)
  )
  bad_y <- list(
    function(y) replace(y, sample(length(y), 1), NA),
    function(y) replace(y, sample(length(y), 1), NaN),
    function(y) replace(y, sample(length(y), 1), Inf),
    function(y) replace(y, sample(length(y), 1), -Inf),
    function(y) y[, 1, drop = FALSE],
    function(y) y[1, , drop = FALSE],
    function(y) y[0, , drop = FALSE],
    function(y) y[, 1],
    function(y) matrix(7, nrow(y), ncol(y)),
    function(y) {
      y[, -ncol(y)] <- 3
      y
    },
    function(y) y + 10^sample(c(16, 17, 20), 1),
    function(y) array(y, c(dim(y), 1)),
    function(y) matrix(as.character(y), nrow(y)),
    function(y) y > 0,
    function(y) y + 0i,
    function(y) as.data.frame(y),
    function(y) list(y = y),
    function(y) list(y = y, time = "a"),
    function(y) NULL,
    function(y) list(),
    function(y) "curves",
    function(y) {
      d <- data.frame(
        curve = rep(seq_len(ncol(y)), each = nrow(y)), time = rep(seq_len(nrow(y)), ncol(y)),
        value = as.vector(y)
      )
      switch(sample(6, 1),
        d[-sample(nrow(d), 1), ],
        d[sample(nrow(d)), ],
        transform(d, value = as.character(value)),
        transform(d, curve = NA),
        d[d$curve == 1, ],
        d[, c("curve", "time")]
      )
    }
  )
  bad_time <- list(
    function(t) rev(t),
    function(t) replace(t, 3, t[2]),
    function(t) replace(t, sample(length(t), 1), NA),
    function(t) replace(t, sample(length(t), 1), Inf),
    function(t) t[-1],
    function(t) c(t, 2),
    function(t) rep(0, length(t)),
    function(t) as.character(t),
    function(t) t + 1e17,
    function(t) matrix(t, length(t), 3),
    function(t) sample(t),
    function(t) list(t)
  )
  bad_bumps <- list(
    c(0.5, 0.2, 0.8), c(0.2, 0.5, 0.5), c(0.2, 0.5), c(0.2, NaN, 0.8), c(-1, 0.5, 0.8),
    c(0.2, 0.5, 2), c(0.1, 0.3, 0.5, 0.4, 0.6, 0.8), "0.2, 0.5, 0.8", matrix(1:4, 2),
    c(0.2, 0.5, 0.8, 0.3, 0.6, 0.9)
  )
  bad_priorsd <- c(bad_scalar, list(0))
  if (extreme) {
    bad_y <- c(bad_y, function(y) y * 10^sample(c(-320, -300, -200, -150, 150, 200, 300, 307), 1))
    bad_time <- c(bad_time, function(t) t * 10^sample(c(-320, -300, -40, 40, 300, 307), 1))
    bad_priorsd <- c(bad_priorsd, list(1e-300, 1e-200, 1e-20, 1e20, 1e200, 1e300))
  }
  list(
    y = bad_y, time = bad_time, bumpstart = bad_bumps,
    niter = bad_scalar, nburn = bad_scalar, nsweep = c(bad_scalar, list(0)),
    ncomp = c(bad_scalar, list(0)), nbump = c(bad_scalar, list(28)),
    priorsd = bad_priorsd,
    chains = c(bad_scalar, list(0, 1e5)), cores = c(bad_scalar, list(0)),
    seed = bad_scalar, verbose = list(NA, "yes", 1, c(TRUE, FALSE), NULL),
    columns = list(c("a", "b", "c"), "curve", NA_character_, 1:3)
  )
}

fuzz_cases <- function(n, seed, extreme = FALSE) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  pools <- fuzz_pools(extreme)
  lapply(seq_len(n), function(i) {
    args <- fuzz_base()
    for (arg in sample(names(pools), sample(1:3, 1, prob = c(0.6, 0.3, 0.1)))) {
      pool <- pools[[arg]]
      v <- pool[[sample(length(pool), 1)]]
      if (is.function(v)) v <- v(args[[arg]])
      # [[<- NULL would drop the argument rather than pass NULL.
      if (is.null(v)) args[arg] <- list(NULL) else args[[arg]] <- v
    }
    args
  })
}

fuzz_outcome <- function(res) {
  if (inherits(res, "bexolt_error")) {
    return(if (grepl("`", conditionMessage(res), fixed = TRUE)) "refused" else "unnamed")
  }
  if (inherits(res, "error")) return("unnamed")
  lp <- unlist(lapply(res$chains, `[[`, "logpost"))
  frozen <- any(vapply(res$chains, function(ch) {
    nrow(ch$theta) >= 10 && nrow(unique(ch$theta)) == 1
  }, logical(1)))
  if (all(is.finite(lp)) && !frozen) "fit" else "silent"
}

fuzz_run <- function(cases) {
  out <- vapply(cases, function(args) {
    res <- tryCatch(
      suppressWarnings(utils::capture.output(fit <- do.call(bexolt::bexolt, args))),
      error = identity
    )
    fuzz_outcome(if (inherits(res, "error")) res else fit)
  }, character(1))
  list(outcome = out, cases = cases)
}

# interfaceRC with scalars drawn from edges and nonsense, the vectors sized
# to match them, in a child that may be killed by a hang.
fuzz_rc_cases <- function(n, seed, extreme = FALSE) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  # Each field is sound with probability 0.85, so that many calls get past
  # the checks and run.
  pick <- function(good, bad) {
    pool <- if (runif(1) < 0.85) good else bad
    pool[[sample(length(pool), 1)]]
  }
  lapply(seq_len(n), function(i) {
    list(
      N = pick(list(1L, 2L, 3L, 4L), list(-1L, 0L, .Machine$integer.max)),
      T = pick(list(2L, 3L, 6L), list(-1L, 0L, 1L)),
      K = pick(list(1L, 2L, 3L), list(-1L, 0L)),
      B = pick(list(0L, 1L, 2L), list(-1L)),
      niter = pick(list(1L, 31L, 45L), list(-5L, 0L)),
      nburn = pick(list(0L, 30L), list(-1L, 60L)),
      nsweep = pick(list(1L, 2L), list(-1L, 0L)),
      priorsd = pick(list(0.5, 2), c(list(-1, 0), if (extreme) list(1e-300, 1e300))),
      times = pick(list("grid"), list("reversed", "tied", "constant", "shuffled")),
      values = pick(
        list("varied"), if (extreme) list("constant", "huge", "tiny") else list("varied")
      ),
      bumps = pick(list("spread"), list("reversed", "zero")),
      start = pick(list("sound"), list("zero", "outside"))
    )
  })
}

fuzz_rc_call <- function(cs) {
  N <- cs$N
  T <- cs$T
  K <- cs$K
  B <- cs$B
  nn <- if (N > 100L) 0L else max(N, 0L)  # a huge count with empty vectors
  nt <- max(T, 0L)
  t <- seq(0, 1, length.out = nt)
  tcurve <- switch(cs$times,
    grid = t, reversed = rev(t), tied = replace(t, min(2, nt), t[1]),
    constant = rep(0.5, nt), shuffled = sample(t)
  )
  ycurve <- function(j) sin(2 * pi * (t - 0.05 * j)) + 0.01 * j
  yobs <- unlist(lapply(seq_len(nn), function(j) {
    switch(cs$values,
      varied = ycurve(j), constant = rep(1, nt), huge = 1e300 * ycurve(j),
      tiny = 1e-300 * ycurve(j)
    )
  }))
  nb <- max(B, 0L)
  vb <- switch(cs$bumps,
    spread = as.vector(t(cbind((seq_len(nb) - 1) / max(nb, 1) + 0.05, 0, 0) +
      cbind(0, (seq_len(nb) - 0.5) / max(nb, 1), seq_len(nb) / max(nb, 1) - 0.05))),
    reversed = rep(c(0.8, 0.5, 0.2), nb), zero = double(3 * nb)
  )
  Kp <- max(K, 1L)
  P <- (nn + 2L) * Kp + 1L
  P1 <- (nn + 2L) * max(Kp - 1L, 0L) + 1L
  M <- max(cs$niter - cs$nburn, 0L)
  theta <- double(max(M * P, P1, 1))
  shift <- double(max(M * (nn - 1L), nn - 1L, 1))
  weight <- double(max(M * nb, nb, 1))
  tuned <- double(max(P, 1))
  if (Kp > 1L) {
    old <- switch(cs$start,
      sound = c(rep(c(0.5, 0.25, 0.75), each = Kp - 1L), rep(0, (nn - 1L) * (Kp - 1L)), 0.1),
      zero = double(P1), outside = rep(5, P1)
    )
    theta[seq_len(P1)] <- old[seq_len(P1)]
    tuned[seq_len(P1)] <- if (cs$start == "zero") 0 else 0.1
    weight[seq_len(nb)] <- 0.05
  }
  # Histograms that cover the time axis and [-1, 1] with equal heights.
  tab <- double(max(29 * Kp * (nn + 2L), 1))
  if (Kp > 1L && nn >= 1L) {
    h0 <- 14 * Kp * (nn + 2L)
    na <- Kp * (nn - 1L)
    for (j in 0:13) {
      for (q in 0:(Kp - 1L)) tab[c(j * Kp + q, 14 * Kp + j * Kp + q, 28 * Kp + j * Kp + q) + 1] <- 1
      for (q in seq_len(na) - 1L) tab[42 * Kp + j * na + q + 1] <- 1
    }
    for (j in 0:14) {
      for (q in 0:(Kp - 1L)) {
        tab[h0 + c(0, 15 * Kp, 30 * Kp) + j * Kp + q + 1] <- -0.2 + j * 1.4 / 14
      }
      for (q in seq_len(na) - 1L) tab[h0 + 45 * Kp + j * na + q + 1] <- -1 + j / 7
    }
  }
  .C(bexolt:::C_interfaceRC,
    tobs = as.double(rep(tcurve, nn)), yobs = as.double(yobs), ncurve = N, npoint = T,
    niter = cs$niter, nsweep = cs$nsweep, nburn = cs$nburn, nbump = B,
    vbumpstart = as.double(vb), ncomp = K, priorsd = cs$priorsd, priortab = tab,
    pnormtab = stats::pnorm(((0:600) - 301) / 100), thetachain = theta, shiftchain = shift,
    vweightchain = weight, vbumpchain = double(max(M * 3 * nb, 1)), tunedscale = tuned,
    bestindex = 0L
  )
}

fuzz_rc_run <- function(cases) {
  out <- vapply(cases, function(cs) {
    res <- tryCatch(utils::capture.output(r <- fuzz_rc_call(cs)), error = identity)
    if (inherits(res, "error")) return("refused")
    M <- max(cs$niter - cs$nburn, 0L)
    P <- (max(cs$N, 0L) + 2L) * max(cs$K, 1L) + 1L
    rows <- matrix(r$thetachain[seq_len(M * P)], ncol = P, byrow = TRUE)
    frozen <- cs$nsweep > 0 && M >= 10 && nrow(unique(rows)) == 1
    if (anyNA(rows) || frozen) "silent" else "ran"
  }, character(1))
  list(outcome = out, cases = cases)
}

if (sys.nframe() == 0L) {
  argv <- commandArgs(trailingOnly = TRUE)
  n <- if (length(argv) >= 1) as.integer(argv[1]) else 1000L
  seed <- if (length(argv) >= 2) as.integer(argv[2]) else 1L
  extreme <- if (length(argv) >= 3) argv[3] != "0" else TRUE
  self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
  source(file.path(dirname(self), "..", "tests", "testthat", "helper-child.R"))  # in_child()
  res <- in_child(function(self, n, seed, extreme) {
    source(self)
    list(
      fe = fuzz_run(fuzz_cases(n, seed, extreme)),
      rc = fuzz_rc_run(fuzz_rc_cases(n, seed, extreme))
    )
  }, list(self, n, seed, extreme), timeout = 3600)
  if (!is.null(res$died)) {
    cat("the child R process died or timed out, status", res$died, "\n")
    quit(status = 1)
  }
  cat(sprintf("bexolt(): %d malformed calls%s\n", n,
              if (extreme) ", extreme scales included" else ""))
  print(table(res$fe$outcome))
  cat(sprintf("interfaceRC: %d calls with generated scalars\n", n))
  print(table(res$rc$outcome))
  bad <- which(res$fe$outcome %in% c("unnamed", "silent"))
  base <- fuzz_base()
  for (i in utils::head(bad, 10)) {
    cs <- res$fe$cases[[i]]
    changed <- Filter(function(a) !identical(cs[[a]], base[[a]]), names(cs))
    cat(sprintf("\n%s: case %d\n", res$fe$outcome[i], i))
    utils::str(cs[changed])
  }
  badrc <- which(res$rc$outcome == "silent")
  for (i in utils::head(badrc, 10)) {
    cat(sprintf("\ninterfaceRC silent: case %d\n", i))
    utils::str(res$rc$cases[[i]])
  }
  quit(status = if (length(bad) + length(badrc) > 0) 1 else 0)
}
