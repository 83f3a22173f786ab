# Replica exchange against plain chains, on simulated data with known truth.
#
# Data: simulate_curves(ncurve = N, npoint = 100) with its defaults (one
# component over the middle of [0, 1], shifts within +-6%, amplitudes within
# +-0.6, noise sd 0.05), seeded per (N, seed). Every fit has K = 1 and the
# target weight w = N/2 (each observation counted once). Strategies:
#   plain    4 chains continued (continue_rc) from the data-derived start of
#            the library's K = 1 set-up (centre mid-range, ends at a quarter
#            from each end, amplitudes and shifts 0, sigma a tenth of the value
#            range, its starting scales), niter 4000, nburn 2000;
#   temper   `pt` replica-exchange runs (temper_chain) from the same start,
#            a geometric ladder of `rungs` weights from `lowest` to N/2; each
#            rung runs 4000 iterations: nburn 1000, then segments of
#            `segment` with swaps between them. The first 1000 stored draws
#            are dropped as the swaps' warm-up, so 2000 are scored per run, as
#            per plain chain;
#   truth    as temper, every rung started at the true state (a ceiling).
# The truth is used only to score:
#   rmse     posterior-mean warp (200 draws over the chains) against the true
#            warp at the observation times, both centred across curves at
#            every time, over the middle 80% of the time range;
#   cover90  share of the true shifts and amplitudes inside 90% intervals;
#   dbest    best log posterior found (any stored draw, at w = N/2) minus that
#            of the true state (sigma = sqrt(2) * 0.05, the sd of a pair
#            difference);
#   near     chains whose best lies within 10 of the truth's;
#   swap     mean swap acceptance over the pairs (min-max in the md table);
#   seconds  elapsed seconds of all chains of the fit, summed (one core each).
#
# Run from the repository root:
#   Rscript bench/quality/tempering.R [Ns=5,10,30,60] [seeds=3] [cores=4]
#     [strategies=plain,temper,truth] [rungs=auto] [lowest=0.3] [factor=1.35]
#     [segment=50] [pt=4] [ptniter=4000] [ptseeds=3] [truthseeds=3]
#     [first=1] [out=bench/quality/tempering]
# Seeds run from `first` to `seeds`. ptniter sets the iterations per rung of
# temper and truth (burn-in and the dropped warm-up are a quarter of it
# each); ptseeds and truthseeds run those strategies only for seeds up to
# them. pt is the number of temper runs per data set.
# Writes <out>.csv (one row per fit), <out>-rungs.csv (swap rates) and
# <out>-traces.rds (per replica-exchange run, log-likelihoods and swaps).

suppressPackageStartupMessages(library(bexolt))
# The replica-exchange sampler lives beside this script; it runs on the
# package's internals.
ns <- new.env(parent = asNamespace("bexolt"))
sys.source("bench/quality/archive/temper-chain.R", envir = ns)

opt <- list(Ns = "5,10,30,60", seeds = 3L, cores = 4L, strategies = "plain,temper,truth",
  rungs = "auto", lowest = 0.3, factor = 1.35, segment = 50L, pt = 4L,
  out = "bench/quality/tempering", niter = 4000L, ptniter = 4000L, ptseeds = 3L,
  truthseeds = 3L, first = 1L)
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- if (kv[1] %in% c("Ns", "strategies", "out", "rungs")) kv[2] else as.numeric(kv[2])
}
Ns <- as.integer(strsplit(opt$Ns, ",")[[1]])
strategies <- strsplit(opt$strategies, ",")[[1]]

# Rungs per ladder: about one per `factor` of weight from `lowest` to N/2,
# at least 4.
nrungs <- function(N) {
  if (opt$rungs != "auto") return(as.integer(opt$rungs))
  max(4L, as.integer(ceiling(log((N / 2) / opt$lowest) / log(opt$factor))) + 1L)
}

simulate_set <- function(N, seed) {
  set.seed(7919 * N + seed)
  simulate_curves(ncurve = N, npoint = 100)
}

setup <- function(sim) {
  N <- ncol(sim$y)
  r <- ns$data_ranges(sim$time, sim$y)
  data <- list(time = sim$time, y = sim$y, N = N, T = nrow(sim$y), B = 0L,
    bumpstart = matrix(0, 0, 3), priorsd = 0.5)
  start <- list(
    theta = c((r$tmax + r$tmin) / 2, r$tmin + 0.25 * r$trange, r$tmax - 0.25 * r$trange,
      rep(0, N - 1L), r$yrange / 10),
    shift = rep(0, N - 1L), vweight = double(0), vbump = double(0))
  scales <- list(theta = c(rep(0.125 * r$trange, 3L), rep(0.1, N - 1L), r$yrange / 10),
    vbump = double(0), vweight = double(0))
  tr <- sim$truth
  truth <- list(theta = c(tr$centre, tr$left, tr$right, tr$amp[1, -N], sqrt(2) * tr$sigma),
    shift = tr$shift[-N], vweight = double(0), vbump = double(0))
  list(data = data, start = start, scales = scales, truth = truth,
    priortab = ns$priortab_vector(ns$build_priors(NULL, 1L, N, r)))
}

logpost_at <- function(s, ch, w) {
  d <- s$data
  ns$logpost_rc(d$time, d$y, d$N, d$T, 1L, 0L, d$priorsd, s$priortab,
    matrix(ch$theta, ncol = d$N + 3L), matrix(ch$shift, ncol = d$N - 1L),
    matrix(0, length(ch$theta) / (d$N + 3L), 0), matrix(0, length(ch$theta) / (d$N + 3L), 0),
    weight = w)
}

# One chain of one strategy: its stored draws to score and what it cost.
run_one <- function(task) {
  sim <- simulate_set(task$N, task$seed)
  s <- setup(sim)
  d <- s$data
  N <- d$N
  w <- N / 2
  rng <- ns$rng_streams(4L, 1000L * task$seed + N)[[task$chain]]
  started <- proc.time()[["elapsed"]]
  if (task$strategy == "plain") {
    assign(".Random.seed", rng, envir = globalenv())
    utils::capture.output(ch <- ns$continue_rc(d$time, d$y, N, d$T, 1L, 0L, opt$niter,
      opt$niter / 2, 1L, d$priorsd, s$priortab, s$start, s$scales, weight = w))
    ch$logpost <- logpost_at(s, ch, w)
    ch$swaps <- NULL
    best <- max(ch$logpost)
  } else {
    R <- nrungs(N)
    niter <- opt$ptniter
    burn <- niter / 4
    nseg <- (niter - burn) / opt$segment
    start <- if (task$strategy == "truth") s$truth else s$start
    ch <- ns$temper_chain(d, 1L, s$priortab, start, s$scales,
      ns$temper_ladder(w, R, opt$lowest), nswap = nseg - 1L, segment = opt$segment,
      nburn = burn, target = w, rng = rng)
    best <- ch$best$logpost
    keep <- seq.int(niter / 4 + 1L, nrow(ch$theta))
    for (p in c("theta", "shift", "vweight", "vbump")) ch[[p]] <- ch[[p]][keep, , drop = FALSE]
    ch$logpost <- ch$logpost[keep]
  }
  list(task = task, theta = ch$theta, shift = ch$shift, best = best,
    swaps = ch$swaps, loglik = ch$loglik, moves = ch$moves,
    seconds = proc.time()[["elapsed"]] - started)
}

score <- function(runs) {
  task <- runs[[1]]$task
  sim <- simulate_set(task$N, task$seed)
  s <- setup(sim)
  N <- task$N
  theta <- do.call(rbind, lapply(runs, `[[`, "theta"))
  shift <- do.call(rbind, lapply(runs, `[[`, "shift"))
  rows <- unique(round(seq(1, nrow(theta), length.out = 200)))
  tm <- sim$time
  mean_warp <- Reduce(`+`, lapply(rows, function(i) {
    ns$warptimes_rc(tm, 1L, theta[i, ], shift[i, ])
  })) / length(rows)
  centre <- function(m) m - rowMeans(m)
  mid <- tm[, 1] >= 0.1 & tm[, 1] <= 0.9
  rmse <- sqrt(mean((centre(mean_warp) - centre(sim$warped))[mid, ]^2))
  shifts <- cbind(shift, -rowSums(shift))
  amps <- theta[, 3L + seq_len(N - 1L), drop = FALSE]
  amps <- cbind(amps, -rowSums(amps))
  inside <- function(x, truth) {
    q <- apply(x, 2, stats::quantile, c(0.05, 0.95))
    truth >= q[1, ] & truth <= q[2, ]
  }
  cover <- mean(c(inside(shifts, sim$truth$shift), inside(amps, sim$truth$amp[1, ])))
  truth_lp <- logpost_at(s, s$truth, N / 2)
  bests <- vapply(runs, `[[`, numeric(1), "best")
  rates <- if (!is.null(runs[[1]]$swaps)) {
    do.call(rbind, lapply(runs, function(r) r$swaps$rate))
  }
  data.frame(N = N, seed = task$seed, strategy = task$strategy, chains = length(runs),
    rungs = if (is.null(rates)) 1L else ncol(rates) + 1L,
    rmse = rmse, cover90 = cover, dbest = max(bests) - truth_lp,
    near = sum(bests >= truth_lp - 10),
    swap = if (is.null(rates)) NA else mean(rates),
    swap_min = if (is.null(rates)) NA else min(colMeans(rates)),
    swap_max = if (is.null(rates)) NA else max(colMeans(rates)),
    seconds = sum(vapply(runs, `[[`, numeric(1), "seconds")))
}

tasks <- list()
for (N in Ns) for (seed in seq.int(opt$first, opt$seeds)) for (st in strategies) {
  if (st == "temper" && seed > opt$ptseeds) next
  if (st == "truth" && seed > opt$truthseeds) next
  nch <- if (st == "plain") 4L else if (st == "truth") 1L else as.integer(opt$pt)
  for (chain in seq_len(nch)) {
    tasks[[length(tasks) + 1L]] <- list(N = N, seed = seed, strategy = st, chain = chain)
  }
}
cost <- vapply(tasks, function(t) t$N^1.7 * (if (t$strategy == "plain") 1 else nrungs(t$N)),
  numeric(1))
tasks <- tasks[order(cost, decreasing = TRUE)]
started <- proc.time()[["elapsed"]]
res <- parallel::mclapply(tasks, run_one, mc.cores = opt$cores, mc.preschedule = FALSE)
bad <- vapply(res, inherits, logical(1), "try-error")
if (any(bad)) stop(as.character(res[[which(bad)[1]]]))
key <- vapply(res, function(r) paste(r$task$N, r$task$seed, r$task$strategy), "")
rows <- do.call(rbind, lapply(split(res, key), score))
rows <- rows[order(rows$N, rows$seed, rows$strategy), ]
rownames(rows) <- NULL
utils::write.csv(rows, paste0(opt$out, ".csv"), row.names = FALSE)
rungs <- do.call(rbind, lapply(res[!vapply(res, function(r) is.null(r$swaps), TRUE)],
  function(r) cbind(as.data.frame(r$task), r$swaps)))
if (!is.null(rungs)) utils::write.csv(rungs, paste0(opt$out, "-rungs.csv"), row.names = FALSE)
# Per replica-exchange run: the log-likelihood of every rung after every
# segment and the swap decisions, to see how the target's state got there.
traces <- lapply(res[!vapply(res, function(r) is.null(r$swaps), TRUE)],
  function(r) r[c("task", "loglik", "moves")])
if (length(traces)) saveRDS(traces, paste0(opt$out, "-traces.rds"))
print(rows, digits = 3)
cat(sprintf("wall %.0f s\n", proc.time()[["elapsed"]] - started))
