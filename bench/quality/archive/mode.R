# Posterior-mode search after a default fit: does maximising the log
# posterior from the fit's best recorded states reach the true parameters'
# log posterior (minus 2)?
#
# mode_search(fit, sim) starts from the best state of the last exploration
# winner and each production chain's best row (the `nstart` highest of
# these), runs Nelder-Mead and then BFGS with central-difference gradients
# on the library's log posterior, evaluated as reach.R's metric does (older
# components' histogram factors set to 1, no bumps). Invalid states give
# -Inf, as does the zero-prior marker (log posterior exactly 0).
#
# Run from the repository root after bench/quality/mode-fit.R:
#   Rscript bench/quality/mode.R [cores=14] [nstart=3] [out=bench/quality]
# Writes bench/quality/mode-results.csv and mode-results.md.

suppressPackageStartupMessages(library(bexolt))
ns <- asNamespace("bexolt")
defs <- function(file) {
  ex <- parse(file)
  keep <- vapply(ex, function(e) is.call(e) && identical(e[[1]], as.name("<-")) &&
    is.call(e[[3]]) && identical(e[[3]][[1]], as.name("function")), logical(1))
  for (e in ex[keep]) eval(e, globalenv())
}
defs("bench/quality/reach.R")

# Whether a state (theta, shift) of K components is one the model allows.
valid_state <- function(theta, shift, N, K, r) {
  p <- ns$split_theta(theta, N, K)
  if (any(!is.finite(theta)) || any(!is.finite(shift))) return(FALSE)
  if (any(p$left >= p$centre) || any(p$centre >= p$right)) return(FALSE)
  last <- -rowSums(p$amp)
  if (any(abs(p$amp) > 1) || any(abs(last) > 1)) return(FALSE)
  if (p$sigma <= 0 || p$sigma >= r$yrange) return(FALSE)
  if (any(abs(shift) > r$trange / 4)) return(FALSE)
  TRUE
}

mode_objective <- function(sim, K) {
  N <- ncol(sim$y)
  r <- ns$data_ranges(sim$time, sim$y)
  P <- (N + 2L) * K + 1L
  pt <- flat_priortab(K, N, r)
  T <- nrow(sim$y)
  neval <- 0L
  deadline <- Inf
  top <- list(value = -Inf, x = NULL)
  f <- function(x) {
    neval <<- neval + 1L
    if (proc.time()[["elapsed"]] > deadline) stop(structure(class = c("out_of_time",
      "condition"), list(message = "out of time", call = NULL)))
    theta <- x[seq_len(P)]
    shift <- x[P + seq_len(N - 1L)]
    if (!valid_state(theta, shift, N, K, r)) return(-Inf)
    lp <- ns$logpost_rc(sim$time, sim$y, N, T, K, 0L, 0.5, pt,
      matrix(theta, 1), matrix(shift, 1), matrix(0, 1, 0), matrix(0, 1, 0))
    if (!is.finite(lp) || lp == 0) return(-Inf)
    if (lp > top$value) top <<- list(value = lp, x = x)
    lp
  }
  list(f = f, P = P, N = N, r = r, count = function() neval,
    start = function(seconds) {
      deadline <<- proc.time()[["elapsed"]] + seconds
      top <<- list(value = -Inf, x = NULL)
    },
    top = function() top)
}

# Forward differences, backward where the forward side is invalid, 0 where
# both are.
num_grad <- function(f, x, h) {
  f0 <- f(x)
  vapply(seq_along(x), function(i) {
    e <- replace(numeric(length(x)), i, h[i])
    up <- f(x + e)
    if (is.finite(up)) return((up - f0) / h[i])
    dn <- f(x - e)
    if (is.finite(dn)) (f0 - dn) / h[i] else 0
  }, numeric(1))
}

fit_starts <- function(fit) {
  K <- fit$ncomp
  out <- list()
  ex <- fit$explore
  if (length(ex)) {
    b <- ex[[length(ex)]]$best
    out[[1]] <- c(b$theta, b$shift)
  }
  for (ch in fit$chains) {
    row <- which.max(ch$logpost)
    out[[length(out) + 1L]] <- c(ch$theta[row, ], ch$shift[row, ])
  }
  out
}

mode_search <- function(fit, sim, nstart = 3L, budget = 4) {
  K <- fit$ncomp
  obj <- mode_objective(sim, K)
  f <- obj$f
  starts <- fit_starts(fit)
  lp0 <- vapply(starts, f, numeric(1))
  keep <- order(lp0, decreasing = TRUE)[seq_len(min(nstart, sum(is.finite(lp0))))]
  N <- obj$N; P <- obj$P; r <- obj$r
  # Scales: time-like blocks by trange, amplitudes 0.1, sigma by yrange, shifts by trange.
  scale <- c(rep(0.02 * r$trange, 3 * K), rep(0.02, K * (N - 1)), 0.01 * r$yrange,
    rep(0.01 * r$trange, N - 1))
  best <- list(value = -Inf)
  for (s in keep) {
    x0 <- starts[[s]]
    obj$start(budget)
    neg <- function(z) { v <- f(x0 + z * scale); if (is.finite(v)) -v else 1e10 }
    g <- function(z) -num_grad(function(zz) f(x0 + zz * scale), z, rep(1e-4, length(z)))
    # BFGS in scaled coordinates, then Nelder-Mead polishing, restarted from
    # the best state seen until the budget of seconds per start is spent or
    # a round gains less than 0.01. The objective keeps the best state seen.
    cur <- f(x0)
    tryCatch(repeat {
      o <- optim(numeric(length(x0)), neg, g, method = "BFGS",
        control = list(maxit = 500, reltol = 1e-12))
      x0 <- obj$top()$x
      o2 <- optim(numeric(length(x0)), neg, method = "Nelder-Mead",
        control = list(maxit = 20 * length(x0), reltol = 1e-12))
      x0 <- obj$top()$x
      if (obj$top()$value - cur < 0.01) break
      cur <- obj$top()$value
    }, out_of_time = function(e) NULL)
    tp <- obj$top()
    if (tp$value > best$value) best <- list(value = tp$value, x = tp$x, start = s,
      start_value = lp0[s])
  }
  best$theta <- best$x[seq_len(P)]
  best$shift <- best$x[P + seq_len(N - 1L)]
  best$start_best <- max(lp0)
  best$neval <- obj$count()
  best
}

# Warp RMSE of a state against the true warping functions.
state_rmse <- function(sim, K, theta, shift) {
  N <- ncol(sim$y)
  m <- ns$times_matrix(sim$time[, 1], N)
  w <- ns$warptimes_rc(m, K, theta, shift)
  sqrt(mean((w - sim$warped)^2))
}

if (sys.nframe() == 0L) {
  opt <- list(cores = 14L, nstart = 3L, out = "bench/quality", budget = 4, tag = "")
  for (a in commandArgs(trailingOnly = TRUE)) {
    kv <- strsplit(a, "=", fixed = TRUE)[[1]]
    opt[[kv[1]]] <- if (kv[1] %in% c("out", "tag")) kv[2] else as.numeric(kv[2])
  }
  files <- list.files(file.path(opt$out, "mode-fits"), "\\.rds$", full.names = TRUE)
  rows <- parallel::mclapply(files, function(file) {
    d <- readRDS(file)
    sim <- d$sim; fit <- d$fit; K <- d$task$K
    truth <- truth_logpost(sim, K)
    found <- best_found(fit, sim)
    t0 <- proc.time()[["elapsed"]]
    m <- mode_search(fit, sim, nstart = opt$nstart, budget = opt$budget)
    secs <- proc.time()[["elapsed"]] - t0
    orders <- if (K == 1L) list(1L) else list(1:2, 2:1)
    tl <- vapply(orders, function(o) flat_logpost(sim, K, truth_theta(sim, o),
      sim$truth$shift[-ncol(sim$y)]), numeric(1))
    o <- orders[[which.max(tl)]]
    tt <- truth_theta(sim, o)
    # Mode search from the truth itself: where the true basin's peak lies.
    tfit <- list(ncomp = K, explore = list(list(best = list(theta = tt,
      shift = sim$truth$shift[-ncol(sim$y)]))), chains = list())
    mt <- mode_search(tfit, sim, nstart = 1L, budget = opt$budget)
    p <- ns$split_theta(m$theta, ncol(sim$y), K)
    data.frame(d$task[c("N", "T", "K", "seed")], nstart = opt$nstart, budget = opt$budget, fit_seconds = d$seconds,
      truth = truth, found = found, mode = m$value, truth_mode = mt$value,
      reached_fit = found >= truth - 2, reached_mode = m$value >= truth - 2,
      mode_seconds = secs, neval = m$neval,
      rmse_mode = state_rmse(sim, K, m$theta, m$shift),
      rmse_fitbest = {
        s <- fit_starts(fit)[[m$start]]; P <- length(tt)
        state_rmse(sim, K, s[seq_len(P)], s[-seq_len(P)])
      },
      rmse_truthmode = state_rmse(sim, K, mt$theta, mt$shift),
      sigma_mode = p$sigma, sigma_true = sqrt(2) * sim$truth$sigma,
      sigma_truthmode = mt$theta[length(mt$theta)],
      centre_mode = paste(round(p$centre, 2), collapse = "/"))
  }, mc.cores = opt$cores, mc.preschedule = FALSE)
  bad <- vapply(rows, inherits, logical(1), "try-error")
  if (any(bad)) print(rows[bad])
  res <- do.call(rbind, rows[!bad])
  res <- res[order(res$K, res$N, res$T, res$seed), ]
  utils::write.csv(res, file.path(opt$out, sprintf("mode-results%s.csv", opt$tag)), row.names = FALSE)
  print(res)
}
