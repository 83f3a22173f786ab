# Direct calls of the registered .C entries, without the front end.

pnormtab <- pnorm(((0:600) - 301) / 100)

# Curves peaking at different times on [0, 10]; N curves of T points.
make_curves <- function(N = 3, T = 12, noise = 0.05) {
  t <- seq(0, 10, length.out = T)
  list(
    tobs = rep(t, N),
    yobs = as.vector(vapply(seq_len(N), function(j) {
      exp(-(t - 4.5 - 0.4 * j)^2 / 2) + noise * sin(3 * j + t)
    }, numeric(T))),
    N = N, T = T
  )
}

# Histogram tables that put the older components' elements anywhere in a
# wide range with equal height.
flat_priortab <- function(K, N, lo_t = -2, hi_t = 12) {
  tab <- double(29 * K * (N + 2))
  if (K < 2) return(tab)
  h <- 14 * K * (N + 2)
  edges_t <- seq(lo_t, hi_t, length.out = 15)
  edges_a <- seq(-1, 1, length.out = 15)
  for (j in 0:13) {
    for (q in 0:(K - 1)) tab[c(j * K + q, 14 * K + j * K + q, 28 * K + j * K + q) + 1] <- 1
    for (q in 0:(K * (N - 1) - 1)) tab[42 * K + j * K * (N - 1) + q + 1] <- 1
  }
  for (j in 0:14) {
    for (q in 0:(K - 1)) {
      tab[h + c(0, 15 * K, 30 * K) + j * K + q + 1] <- edges_t[j + 1]
    }
    for (q in 0:(K * (N - 1) - 1)) tab[h + 45 * K + j * K * (N - 1) + q + 1] <- edges_a[j + 1]
  }
  tab
}

run_rc <- function(d, niter = 60L, nburn = 20L, nsweep = 1L, K = 1L, B = 0L,
                   vbumpstart = double(0), priorsd = 0.5, priortab = NULL,
                   start = NULL, .byname = FALSE, ...) {
  N <- d$N
  P <- (N + 2) * K + 1
  over <- list(...)
  # A test that passes its own chains may ask for more rows than fit.
  M <- if (is.null(over$thetachain)) max(niter - nburn, 0) else 0
  if (is.null(priortab)) priortab <- flat_priortab(K, N)
  theta <- double(max(M * P, if (K > 1) (N + 2) * (K - 1) + 1 else 0))
  shift <- double(max(M * (N - 1), if (K > 1) N - 1 else 0))
  weight <- double(max(M * B, if (K > 1) B else 0))
  tuned <- double(P)
  if (!is.null(start)) {
    theta[seq_along(start$theta)] <- start$theta
    shift[seq_along(start$shift)] <- start$shift
    weight[seq_along(start$vweight)] <- start$vweight
    tuned[seq_along(start$scale)] <- start$scale
  }
  args <- list(
    tobs = as.double(d$tobs), yobs = as.double(d$yobs), ncurve = as.integer(N),
    npoint = as.integer(d$T), niter = as.integer(niter), nsweep = as.integer(nsweep),
    nburn = as.integer(nburn), nbump = as.integer(B), vbumpstart = as.double(vbumpstart),
    ncomp = as.integer(K), priorsd = as.double(priorsd), priortab = as.double(priortab),
    pnormtab = pnormtab, thetachain = theta, shiftchain = shift, vweightchain = weight,
    vbumpchain = double(M * 3 * B), tunedscale = tuned, bestindex = 0L
  )
  args[names(over)] <- over
  if (.byname) {
    return(do.call(.C, c(list("interfaceRC"), args, list(PACKAGE = "bexolt"))))
  }
  do.call(.C, c(list(bexolt:::C_interfaceRC), args))
}

test_that("a K = 1 call fills the chains row by row from the data's start", {
  d <- make_curves(N = 3, T = 12)
  set.seed(11)
  out <- run_rc(d, niter = 80L, nburn = 30L, B = 1L, vbumpstart = c(2, 5, 8))
  P <- (3 + 2) * 1 + 1
  th <- matrix(out$thetachain, ncol = P, byrow = TRUE)
  expect_equal(nrow(th), 50)
  # The first curves set the ranges: [0, 10] for time.
  expect_true(all(th[, 2] >= -1 & th[, 2] < th[, 1] & th[, 1] < th[, 3] & th[, 3] <= 11))
  amps <- th[, 4:5]
  expect_true(all(abs(amps) <= 1) && all(abs(rowSums(amps)) <= 1))
  expect_true(all(th[, P] > 0))
  expect_true(all(abs(out$shiftchain) <= 2.5))
  vb <- matrix(out$vbumpchain, ncol = 3, byrow = TRUE)
  expect_true(all(vb[, 1] < vb[, 2] & vb[, 2] < vb[, 3]))
  expect_true(out$bestindex >= 1 && out$bestindex <= 50)
  # Tuned scales: the amplitude scales start at 0.1 and move by factors of
  # 1.25 or 0.75 at adaptations (only iteration 30 < nburn here: none).
  expect_equal(out$tunedscale[4:5], c(0.1, 0.1))
  expect_equal(out$tunedscale[1:3], rep(0.125 * 10, 3))
})

test_that("set.seed() reproduces a call exactly and the RNG state advances", {
  d <- make_curves()
  set.seed(5)
  a <- run_rc(d)
  after_a <- .Random.seed
  set.seed(5)
  b <- run_rc(d)
  expect_identical(a, b)
  expect_identical(.Random.seed, after_a)
  c2 <- run_rc(d)
  expect_false(identical(a$thetachain, c2$thetachain))
})

test_that("niter <= 0 and nburn >= niter store nothing and keep bestindex at 1", {
  d <- make_curves()
  for (case in list(list(niter = 0L, nburn = 0L), list(niter = -5L, nburn = 0L),
                    list(niter = 40L, nburn = 40L), list(niter = 40L, nburn = 90L))) {
    set.seed(1)
    sentinel <- rep(-7, 6)
    out <- run_rc(d, niter = case$niter, nburn = case$nburn, tunedscale = sentinel,
                  thetachain = rep(-7, 6), shiftchain = rep(-7, 2))
    label <- paste("niter", case$niter, "nburn", case$nburn)
    expect_identical(out$bestindex, 1L, label = label)
    expect_identical(out$tunedscale, sentinel, label = label)
    expect_identical(out$thetachain, rep(-7, 6), label = label)
    expect_identical(out$shiftchain, rep(-7, 2), label = label)
  }
})

test_that("nburn = 0 reports the starting scales and stores every iteration", {
  d <- make_curves(N = 3, T = 12)
  set.seed(2)
  out <- run_rc(d, niter = 40L, nburn = 0L)
  yr <- diff(range(d$yobs[1:24]))
  expect_equal(out$tunedscale, c(1.25, 1.25, 1.25, 0.1, 0.1, yr / 10))
  expect_length(out$thetachain, 40 * 6)
})

test_that("a K = 2 call continues from the K = 1 state in the new slots", {
  d <- make_curves(N = 3, T = 12)
  set.seed(3)
  k1 <- run_rc(d, niter = 60L, nburn = 30L)
  P1 <- 6
  last <- tail(matrix(k1$thetachain, ncol = P1, byrow = TRUE), 1)[1, ]
  start <- list(theta = last, shift = tail(k1$shiftchain, 2), scale = k1$tunedscale)
  set.seed(4)
  # nsweep = 0: every stored row is the starting state.
  k2 <- run_rc(d, niter = 3L, nburn = 0L, nsweep = 0L, K = 2L, start = start)
  row <- k2$thetachain[1:11]
  # Old component in slots 1, 3, 5 and amplitudes 7..8; sigma last.
  expect_identical(row[c(1, 3, 5, 7, 8, 11)], last[c(1, 2, 3, 4, 5, 6)])
  # The newest component starts at the middle with ends at the quarters.
  expect_identical(row[c(2, 4, 6, 9, 10)], c(5, 2.5, 7.5, 0, 0))
  expect_identical(k2$shiftchain[1:2], start$shift)
  expect_identical(k2$tunedscale[c(1, 3, 5, 7, 8, 11)], start$scale)
  expect_identical(k2$bestindex, 1L)
  expect_identical(k2$thetachain, rep(row, 3))
})

test_that("bad sizes and states are declined with a message naming the argument", {
  d <- make_curves(N = 3, T = 12)
  good2 <- list(theta = c(5, 2.5, 7.5, 0.2, -0.1, 0.1), shift = c(0.1, -0.2), scale = rep(0.1, 6))
  cases <- list(
    list(args = list(ncurve = 0L), msg = "`ncurve` must be at least 1"),
    list(args = list(npoint = 1L), msg = "`npoint` must be at least 2"),
    list(args = list(ncomp = 0L), msg = "`ncomp` must be at least 1"),
    list(args = list(nbump = -1L), msg = "`nbump` must be at least 0"),
    list(args = list(nsweep = -1L), msg = "`nsweep` must be at least 0"),
    list(args = list(nburn = -3L), msg = "`nburn` must be at least 0"),
    list(args = list(nsweep = 200000000L), msg = "`nsweep` = 200000000 is too large"),
    list(args = list(niter = .Machine$integer.max, nburn = 0L, thetachain = 0,
                     shiftchain = 0), msg = "exceed the chain length limit"),
    list(args = list(ncurve = 2000000L, npoint = 2000L, tobs = 0, yobs = 0),
         msg = "`ncurve` \\* `npoint`"),
    list(args = list(priorsd = 0), msg = "`priorsd` must be greater than 0"),
    list(args = list(tobs = replace(d$tobs, 5, 0)), msg = "`tobs` must increase strictly"),
    list(args = list(B = 1L, vbumpstart = c(5, 3, 8)), msg = "`vbumpstart` must hold"),
    list(args = list(B = 1L, vbumpstart = c(3, 3.05, 8)), msg = "at least 0.1 .* element 1 is 3\\."),
    list(args = list(B = 1L, vbumpstart = c(-0.5, 5, 8)), msg = "element 1 is -0.5"),
    list(args = list(B = 2L, vbumpstart = c(1, 2, 5, 4.5, 6, 8)), msg = "element 3 is 5"),
    list(args = list(K = 2L, start = modifyList(good2, list(theta = replace(good2$theta, 4, 1.5)))),
         msg = "`thetachain` amplitude 1 of component 1"),
    list(args = list(K = 2L, start = modifyList(good2, list(theta = replace(good2$theta, 5, 0.9)))),
         msg = "sum to 1.1"),
    list(args = list(K = 2L, start = modifyList(good2, list(theta = replace(good2$theta, 1, 9)))),
         msg = "`thetachain` component 1 must have left end < centre < right end"),
    list(args = list(K = 2L, start = modifyList(good2, list(theta = replace(good2$theta, 6, 0)))),
         msg = "`thetachain` noise sd"),
    list(args = list(K = 2L, start = modifyList(good2, list(shift = c(3, 0)))),
         msg = "`shiftchain` shift 1"),
    list(args = list(K = 2L, start = modifyList(good2, list(scale = replace(good2$scale, 3, 0)))),
         msg = "`tunedscale` must hold positive"),
    list(args = list(K = 2L, start = good2, priortab = flat_priortab(2, 3, lo_t = 3)),
         msg = "within its prior edges")
  )
  for (case in cases) {
    a <- case$args
    call <- function() do.call(run_rc, c(list(d), a))
    expect_error(call(), case$msg, label = case$msg)
  }
})

test_that("R itself rejects wrongly typed or counted arguments", {
  expect_error(.C(bexolt:::C_interfaceRC, 1, 2), "expecting 19")
  d <- make_curves()
  expect_error(run_rc(d, ncurve = 3), "wrong type for argument 3")
  expect_error(run_rc(d, tobs = as.integer(d$tobs)), "wrong type for argument 1")
})

test_that("the registered entries are reached by name, with their types checked", {
  d <- make_curves()
  set.seed(3)
  bysymbol <- run_rc(d)
  set.seed(3)
  expect_identical(run_rc(d, .byname = TRUE), bysymbol)
  expect_error(run_rc(d, .byname = TRUE, ncurve = 3), "wrong type for argument 3")
  expect_error(.C("interfaceRC", 1, 2, PACKAGE = "bexolt"), "expecting 19")
  expect_error(.Call("runRC", 1, PACKAGE = "bexolt"), "expecting 3 for 'runRC'")
  # Dynamic lookup stays off: what is not registered is not found by name.
  expect_error(.C("amcmc", PACKAGE = "bexolt"), "not available")
})

# A run through runRC from a full state, with its chains laid out row by row
# as interfaceRC's.
run_continue <- function(d, theta, shift, vweight = double(0), scales, niter, nburn = 0L,
                         nsweep = 1L, K = 1L, B = 0L, vbumpstart = double(0),
                         vbumpscale = double(0), vweightscale = double(0), priorsd = 0.5) {
  res <- bexolt:::run_rc(
    bexolt:::rc_data(d$tobs, d$yobs, d$N, d$T, K, B, priorsd, flat_priortab(K, d$N)),
    list(vbump = vbumpstart, theta = theta, shift = shift, vweight = vweight,
      thetascale = scales, vbumpscale = vbumpscale, vweightscale = vweightscale),
    list(niter = niter, nburn = nburn, nsweep = nsweep)
  )
  lapply(res[c("theta", "shift", "vweight", "vbump")], function(m) as.double(t(m))) |>
    stats::setNames(c("thetachain", "shiftchain", "vweightchain", "vbumpchain"))
}

test_that("a continued run equals one long run (no adaptation, two curves)", {
  # With N = 2 the amplitude sums are exact, so a run continued from its last
  # row with the same scales draws exactly what one longer run draws.
  d <- make_curves(N = 2, T = 10)
  yr <- diff(range(d$yobs[1:10]))
  start <- c(5, 2.5, 7.5, 0, yr / 10)
  scales <- c(1.25, 1.25, 1.25, 0.1, yr / 10)
  vb <- c(2, 5, 8)
  set.seed(21)
  long <- run_continue(d, start, 0, yr / 20, scales, niter = 60L, B = 1L, vbumpstart = vb,
                       vbumpscale = rep(0.5, 3), vweightscale = yr / 20)
  set.seed(21)
  first <- run_continue(d, start, 0, yr / 20, scales, niter = 25L, B = 1L, vbumpstart = vb,
                        vbumpscale = rep(0.5, 3), vweightscale = yr / 20)
  rows <- matrix(first$thetachain, ncol = 5, byrow = TRUE)
  second <- run_continue(d, rows[25, ], first$shiftchain[25], first$vweightchain[25], scales,
                         niter = 35L, B = 1L, vbumpstart = first$vbumpchain[73:75],
                         vbumpscale = rep(0.5, 3), vweightscale = yr / 20)
  expect_identical(c(first$thetachain, second$thetachain), long$thetachain)
  expect_identical(c(first$shiftchain, second$shiftchain), long$shiftchain)
  expect_identical(c(first$vbumpchain, second$vbumpchain), long$vbumpchain)
})

test_that("a continued run checks its full state", {
  d <- make_curves(N = 3, T = 12)
  th <- c(5, 2.5, 7.5, 0.3, 0.2, 0.1)
  sc <- rep(0.1, 6)
  cases <- list(
    list(theta = replace(th, 2, 5.5), msg = "`theta` component 1 must have left end < centre"),
    list(theta = replace(th, 3, 12), msg = "within 10% of the time range"),
    list(theta = replace(th, 5, 0.8), msg = "`theta` amplitudes of component 1 sum to 1.1"),
    list(shift = c(0, 2.6), msg = "`shift` shift 2"),
    list(scales = replace(sc, 6, -1), msg = "`thetascale` must hold positive")
  )
  for (case in cases) {
    args <- modifyList(list(d = d, theta = th, shift = c(0, 0), scales = sc, niter = 5L),
                       case[setdiff(names(case), "msg")])
    expect_error(do.call(run_continue, args), case$msg, label = case$msg)
  }
})

test_that("a start the sampler could never leave is declined", {
  # Sixty curves over a thousandth of a time unit: every shift's prior density
  # is about 2.5e7, and their product overflows.
  d <- make_curves(N = 60, T = 4)
  d$tobs <- d$tobs / 10000
  expect_error(run_rc(d, niter = 5L, nburn = 0L),
               "so the sampler could never move")
  # All values equal over the first N-1 curves: no room for the noise level.
  flat <- make_curves(N = 3, T = 6)
  flat$yobs[] <- 2
  expect_error(run_rc(flat, niter = 5L, nburn = 0L), "`yobs` must vary over the first N-1")
  # The same data one tenth of a unit apart in time run normally.
  set.seed(1)
  ok <- run_rc(make_curves(N = 60, T = 4), niter = 5L, nburn = 0L)
  expect_true(all(is.finite(ok$thetachain)))
})
