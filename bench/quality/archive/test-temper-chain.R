# Tests of the replica-exchange sampler in temper-chain.R (archived: it did
# not pay in tempering.md). From the repository root, with bexolt installed:
#   Rscript -e 'testthat::test_file("bench/quality/archive/test-temper-chain.R")'
library(testthat)
# test_file() runs from this folder; Rscript from the repository root.
here <- if (file.exists("temper-chain.R")) "." else file.path("bench", "quality", "archive")
tc <- new.env(parent = asNamespace("bexolt"))
sys.source(file.path(here, "temper-chain.R"), envir = tc)
source(file.path(here, "..", "..", "..", "tests", "testthat", "helper-fixtures.R"))

# Replica exchange over a ladder of likelihood weights.

# The four-curve fixture with one variance bump, the library's K = 1 starting
# state and scales, and flat prior tables: everything temper_chain() takes.
temper_fixture <- function() {
  sim <- sim_fixture()
  N <- ncol(sim$y)
  r <- bexolt:::data_ranges(sim$time, sim$y)
  bumps <- bexolt:::default_bumps(1L, r$tmin, r$tmax)
  model <- list(B = 1L, ranges = r)
  list(
    data = list(
      time = sim$time, y = sim$y, N = N, T = nrow(sim$y), B = 1L,
      bumpstart = bumps, priorsd = 0.5
    ),
    priortab = bexolt:::priortab_vector(bexolt:::build_priors(NULL, 1L, N, r)),
    start = list(
      theta = c(
        (r$tmax + r$tmin) / 2, r$tmin + 0.25 * r$trange, r$tmax - 0.25 * r$trange,
        rep(0, N - 1L), r$yrange / 10
      ),
      shift = rep(0, N - 1L), vweight = r$yrange / 20, vbump = as.vector(t(bumps))
    ),
    scales = bexolt:::start_scales(
      c(rep(0.125 * r$trange, 3L), rep(0.1, N - 1L), r$yrange / 10), model
    )
  )
}

run_temper <- function(f, weights, nswap = 3L, segment = 15L, nburn = 20L, ...) {
  tc$temper_chain(f$data, 1L, f$priortab, f$start, f$scales, weights,
    nswap = nswap, segment = segment, nburn = nburn, target = weights[length(weights)], ...
  )
}

# One segment of continue_rc() from `state` with `scales`, quietly.
segment_rc <- function(f, state, scales, weight, niter, nburn) {
  d <- f$data
  utils::capture.output(out <- bexolt:::continue_rc(
    d$time, d$y, d$N, d$T, 1L, d$B, niter, nburn, 1L, d$priorsd, f$priortab,
    state, scales,
    weight = weight
  ))
  out
}

loglik_rc <- function(f, ch) {
  d <- f$data
  at <- function(w) {
    bexolt:::logpost_rc(d$time, d$y, d$N, d$T, 1L, d$B, d$priorsd, f$priortab,
      ch$theta, ch$shift, ch$vweight, ch$vbump,
      weight = w
    )
  }
  at(2) - at(1)
}

last_row <- function(ch) {
  n <- nrow(ch$theta)
  lapply(ch[c("theta", "shift", "vweight", "vbump")], function(m) m[n, ])
}

draw_parts <- c("theta", "shift", "vweight", "vbump")

test_that("the weighted log posterior splits into prior and likelihood", {
  # The swaps rely on loglik = lp(w = 2) - lp(w = 1); check it at another
  # weight on stored rows of the fixture.
  f <- temper_fixture()
  d <- f$data
  ch <- with_seed(3, segment_rc(f, f$start, f$scales, 1.7, 60L, 20L))
  at <- function(w) {
    bexolt:::logpost_rc(d$time, d$y, d$N, d$T, 1L, d$B, d$priorsd, f$priortab,
      ch$theta, ch$shift, ch$vweight, ch$vbump,
      weight = w
    )
  }
  ll <- at(2) - at(1)
  prior <- 2 * at(1) - at(2)
  expect_equal(at(5.5), prior + 5.5 * ll, tolerance = 1e-10)
})

test_that("a one-rung ladder is continuation runs chained segment by segment", {
  f <- temper_fixture()
  w <- 2
  got <- with_seed(8, run_temper(f, w, nswap = 3L, segment = 15L, nburn = 20L))
  want <- with_seed(8, {
    state <- f$start
    scales <- f$scales
    segs <- vector("list", 4L)
    for (s in 1:4) {
      burn <- if (s == 1L) 20L else 0L
      segs[[s]] <- segment_rc(f, state, scales, w, burn + 15L, burn)
      if (s == 1L) scales$theta <- segs[[1]]$tunedscale
      state <- last_row(segs[[s]])
    }
    segs
  })
  for (part in draw_parts) {
    expect_identical(got[[part]], do.call(rbind, lapply(want, `[[`, part)), label = part)
  }
  expect_identical(got$tunedscale, want[[1]]$tunedscale)
  d <- f$data
  lp <- bexolt:::logpost_rc(d$time, d$y, d$N, d$T, 1L, d$B, d$priorsd, f$priortab,
    got$theta, got$shift, got$vweight, got$vbump,
    weight = w
  )
  expect_identical(got$logpost, lp)
  expect_identical(got$bestindex, which.max(lp))
  expect_identical(got$best$theta, got$theta[which.max(lp), ])
  expect_identical(got$rungs[[1]]$state, last_row(want[[4]]))
  expect_identical(nrow(got$swaps), 0L)
})

test_that("runs are reproducible from set.seed() and from a stream", {
  f <- temper_fixture()
  ladder <- c(0.3, 0.9, 2)
  a <- with_seed(21, run_temper(f, ladder))
  b <- with_seed(21, run_temper(f, ladder))
  expect_identical(a, b)
  expect_false(identical(a$theta, with_seed(22, run_temper(f, ladder))$theta))

  # A stream: the same run as with the stream in place, and the session's
  # generator left as it was.
  stream <- bexolt:::rng_streams(2L, seed = 5)[[2]]
  before <- with_seed(1, {
    state <- .Random.seed
    run <- run_temper(f, ladder, rng = stream)
    list(state = state, after = .Random.seed, run = run)
  })
  expect_identical(before$after, before$state)
  direct <- with_seed(1, {
    assign(".Random.seed", stream, envir = globalenv())
    run_temper(f, ladder)
  })
  expect_identical(before$run[draw_parts], direct[draw_parts])
  expect_identical(before$run$rng, direct$rng)
})

test_that("the swap rule accepts with probability exp((wi - wj) (Lj - Li))", {
  # (wi - wj) (Lj - Li): 2 for the first case (always accepted), -2 for the
  # others, accepted below exp(-2) = 0.1353.
  cases <- list(
    list(wi = 1, wj = 2, Li = -10, Lj = -12, u = 0.999, want = TRUE),
    list(wi = 1, wj = 2, Li = -12, Lj = -10, u = 0.13, want = TRUE),
    list(wi = 1, wj = 2, Li = -12, Lj = -10, u = 0.14, want = FALSE),
    list(wi = 0.5, wj = 1.5, Li = 3, Lj = 5, u = 0.14, want = FALSE)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    expect_identical(tc$swap_accept(cs$wi, cs$wj, cs$Li, cs$Lj, cs$u), cs$want,
      label = sprintf("case %d", k)
    )
  }
})

test_that("swaps replay by hand: pairs alternate and whole states move", {
  # Three rungs, two swap rounds: round 1 proposes rungs (1, 2), round 2
  # rungs (2, 3). The replay runs every segment with continue_rc(), draws the
  # uniforms in the same order and moves the states by hand.
  f <- temper_fixture()
  ladder <- c(0.6, 1, 1.5)
  replay <- function() {
    states <- rep(list(f$start), 3L)
    scales <- rep(list(f$scales), 3L)
    target <- list()
    decisions <- logical(0)
    for (s in 1:3) {
      L <- numeric(3)
      for (r in 1:3) {
        burn <- if (s == 1L) 20L else 0L
        ch <- segment_rc(f, states[[r]], scales[[r]], ladder[r], burn + 15L, burn)
        if (s == 1L) scales[[r]]$theta <- ch$tunedscale
        if (r == 3L) target[[s]] <- ch
        states[[r]] <- last_row(ch)
        L[r] <- loglik_rc(f, lapply(states[[r]], function(x) matrix(x, nrow = 1L)))
      }
      if (s == 3L) break
      i <- s
      u <- runif(1L)
      ok <- u < exp((ladder[i] - ladder[i + 1L]) * (L[i + 1L] - L[i]))
      decisions <- c(decisions, ok)
      if (ok) states[c(i, i + 1L)] <- states[c(i + 1L, i)]
    }
    list(target = target, decisions = decisions, states = states)
  }
  seen <- logical(0)
  for (seed in 1:6) {
    got <- with_seed(seed, run_temper(f, ladder, nswap = 2L))
    want <- with_seed(seed, replay())
    for (part in draw_parts) {
      expect_identical(got[[part]], do.call(rbind, lapply(want$target, `[[`, part)),
        label = sprintf("seed %d, %s", seed, part)
      )
    }
    expect_identical(got$swaps$proposed, c(1L, 1L))
    expect_identical(got$swaps$accepted, as.integer(want$decisions),
      label = sprintf("seed %d, accepted", seed)
    )
    expect_identical(got$moves, rbind(c(want$decisions[1], NA), c(NA, want$decisions[2])))
    expect_identical(lapply(got$rungs, `[[`, "state"), want$states)
    seen <- c(seen, want$decisions)
  }
  # The fixture exercises both outcomes.
  expect_true(any(seen) && !all(seen))
})

test_that("bad ladders and starts are refused, naming the argument", {
  f <- temper_fixture()
  cases <- list(
    list(weights = c(1, 0.5, 2), target = 2, msg = "increase strictly; weight 2"),
    list(weights = c(0.5, 0.5, 2), target = 2, msg = "increase strictly"),
    list(weights = c(-1, 2), target = 2, msg = "positive; weight 1 is -1"),
    list(weights = c(0, 2), target = 2, msg = "positive"),
    list(weights = c(0.5, 1), target = 2, msg = "end with the target weight 2"),
    list(weights = c(0.5, NA, 2), target = 2, msg = "finite numbers"),
    list(weights = numeric(0), target = 2, msg = "one or more")
  )
  for (cs in cases) {
    err <- expect_error(
      tc$temper_chain(f$data, 1L, f$priortab, f$start, f$scales, cs$weights,
        nswap = 1L, segment = 5L, nburn = 0L, target = cs$target
      ),
      cs$msg,
      class = "bexolt_error", label = paste(format(cs$weights), collapse = " ")
    )
    expect_identical(err$arg, "weights")
  }
  err <- expect_error(
    tc$temper_chain(f$data, 1L, f$priortab, list(f$start, f$start), f$scales,
      c(0.5, 1, 2),
      nswap = 1L, segment = 5L, nburn = 0L, target = 2
    ),
    "list of 3", class = "bexolt_error"
  )
  expect_identical(err$arg, "start")
  expect_identical(tc$temper_ladder(15, 4, lowest = 0.1)[c(1, 4)], c(0.1, 15))
  expect_equal(diff(log(tc$temper_ladder(15, 6))), rep(log(150) / 5, 5))
})
