# How often the criteria of compare_fits() pick the true number of warp
# components, on simulated curves with known K = 1, 2, 3.
#
# Data: N curves of T points on [0, 1] (defaults 10 and 50) on a three-peak
# template (heights 1, 0.8, 0.6 at 0.2, 0.5, 0.8, width 0.05), noise sd 0.05,
# shifts uniform within +-6% of the range, amplitudes uniform on +-0.6
# (centred), made by simulate_curves() with the components
#   K = 1: centre 0.5, ends 0.2 and 0.8 (the simulator's default);
#   K = 2: centres 0.3 and 0.7, ends 0.1-0.5 and 0.5-0.9;
#   K = 3: centres 0.2, 0.5 and 0.8, ends 0.05-0.35, 0.35-0.65, 0.65-0.95.
# With heights=1 each curve i is then given a height of its own: its
# noise-free values multiplied by a scale exp(N(0, 0.2^2)) and shifted by an
# offset N(0, 0.3^2), drawn after the curves from the same seed, so the warps
# and the noise are those of the equal-height set of that seed.
# Fits: bexolt() with its defaults (niter, 4 chains, exploration) and one
# component, then add_component() up to `maxk` components, each on one core;
# growth stops early once both criteria have said a component does not pay.
# A criterion picks the first K whose next component does not pay (as
# bexolt(ncomp = "auto") does), or `maxk`.
#
# Run from the repository root (make bench-ncomp runs it with nice):
#   Rscript bench/quality/ncomp.R [sets=10] [ks=1,2,3] [N=10] [T=50]
#     [niter=2000] [maxk=4] [cores=4] [heights=0] [amplitude=default]
#     [first=1] [out=bench/quality/ncomp]
# `amplitude` is passed to bexolt() unless it is "default"; `first` is the
# first set number (sets first, ..., first + sets - 1), so that a later run
# can add sets to a csv (`append=1` keeps the rows of out.csv of other sets).
# Writes out.csv (one row per data set and fitted K: the table of
# compare_fits() with the true K, the best log posterior spread across the
# chains and the warp RMSE against the truth; with heights=1 also what each
# component the truth does not have does at the best draw: its centre, the
# spread of its amplitudes and their correlation with the true log scales,
# the true offsets and the true amplitudes of the nearest true component)
# and `loglik_truth`, the log-likelihood at the true warps) and out.md (the
# picks). The
# hand-written notes of out.md from its section "Findings" on are kept as
# they are: bring them up to date with the new tables.
# Re-run it when the sampler changes: the criteria see only the draws.

suppressPackageStartupMessages(library(bexolt))
source("bench/notes.R")
opt <- list(sets = "10", ks = "1,2,3", N = "10", T = "50", niter = "2000", maxk = "4",
  cores = "4", heights = "0", amplitude = "default", first = "1", append = "0", tables = "0",
  out = "bench/quality/ncomp")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument ", a, call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}
nsets <- as.integer(opt$sets)
ks <- as.integer(strsplit(opt$ks, ",")[[1]])
N <- as.integer(opt$N)
T <- as.integer(opt$T)
niter <- as.integer(opt$niter)
maxk <- as.integer(opt$maxk)
heights <- opt$heights == "1"
first <- as.integer(opt$first)
amp_arg <- if (opt$amplitude == "default") list() else list(amplitude = opt$amplitude)

components <- list(
  list(centre = 0.5, left = 0.2, right = 0.8),
  list(centre = c(0.3, 0.7), left = c(0.1, 0.5), right = c(0.5, 0.9)),
  list(centre = c(0.2, 0.5, 0.8), left = c(0.05, 0.35, 0.65), right = c(0.35, 0.65, 0.95))
)
template <- function(u) {
  exp(-((u - 0.2) / 0.05)^2) + 0.8 * exp(-((u - 0.5) / 0.05)^2) + 0.6 * exp(-((u - 0.8) / 0.05)^2)
}

make_set <- function(K, s) {
  set.seed(1000L * K + s)
  sim <- do.call(simulate_curves, c(list(ncurve = N, npoint = T, template = template),
    components[[K]]))
  if (heights) {
    logscale <- stats::rnorm(N, 0, 0.2)
    offset <- stats::rnorm(N, 0, 0.3)
    f <- matrix(template(as.vector(sim$warped)), T, N)
    sim$y <- sweep(sweep(f, 2L, exp(logscale), `*`), 2L, offset, `+`) + (sim$y - f)
    sim$truth$logscale <- logscale
    sim$truth$offset <- offset
  }
  sim
}

# What the components of `fit` the truth does not have do at the best draw:
# the true components are matched to the fitted ones by their centres (the
# assignment with the smallest summed distance) and each of the others gives
# its centre, the sd of its amplitudes and their correlations with the true
# log scales, offsets and the nearest true component's amplitudes. NA when
# the fit has no more components than the truth.
extra_components <- function(fit, sim) {
  none <- data.frame(extra_centre = NA_real_, extra_ampsd = NA_real_,
    extra_cor_scale = NA_real_, extra_cor_offset = NA_real_, extra_cor_amp = NA_real_,
    matched_cor_amp = NA_real_)
  K <- fit$ncomp
  tr <- sim$truth
  k0 <- length(tr$centre)
  b <- bexolt:::best_draw(fit)
  p <- bexolt:::split_theta(b$theta, N, K)
  amp <- cbind(p$amp, -rowSums(p$amp))
  tamp <- matrix(tr$amp, nrow = k0)
  perms <- function(n, k) {
    if (k == 0L) return(list(integer(0)))
    unlist(lapply(seq_len(n), function(i) lapply(perms(n, k - 1L), function(q) {
      if (i %in% q) NULL else c(i, q)
    })), recursive = FALSE)
  }
  cand <- Filter(Negate(is.null), perms(K, min(k0, K)))
  cost <- vapply(cand, function(q) sum(abs(p$centre[q] - tr$centre[seq_along(q)])), 0)
  match <- cand[[which.min(cost)]]
  matched <- vapply(seq_along(match), function(j) {
    stats::cor(amp[match[j], ], tamp[j, ])
  }, 0)
  if (K <= k0) {
    none$matched_cor_amp <- min(matched)
    return(none)
  }
  rest <- setdiff(seq_len(K), match)
  out <- do.call(rbind, lapply(rest, function(k) {
    a <- amp[k, ]
    near <- which.min(abs(tr$centre - p$centre[k]))
    data.frame(extra_centre = p$centre[k], extra_ampsd = stats::sd(a),
      extra_cor_scale = if (heights) stats::cor(a, tr$logscale) else NA_real_,
      extra_cor_offset = if (heights) stats::cor(a, tr$offset) else NA_real_,
      extra_cor_amp = stats::cor(a, tamp[near, ]), matched_cor_amp = min(matched))
  }))
  # More than one extra component: the one whose amplitudes move most.
  out[which.max(out$extra_ampsd), ]
}

rmse <- function(fit, sim) {
  w <- warp_functions(fit, grid = sim$time[, 1], ndraws = 100)$mean
  keep <- sim$time[, 1] >= 0.1 & sim$time[, 1] <= 0.9
  a <- w - rowMeans(w)
  b <- sim$warped - rowMeans(sim$warped)
  sqrt(mean((a - b)[keep, ]^2))
}

# The log-likelihood of the fit's comparison at the true warps (no variance
# bumps, the noise level that maximises it), on the scale compare_fits()
# reports: what a fit with the true number of components could reach. NA
# with amplitude "scale", whose true offsets and scales are not those of
# the simulation.
truth_loglik <- function(fit, sim) {
  m <- fit$model
  if (bexolt:::amplitude_code(m) > 1L) return(NA_real_)
  tr <- sim$truth
  K <- length(tr$centre)
  amp <- matrix(tr$amp, nrow = K)
  w <- fit$settings$weight
  if (is.null(w)) w <- 1
  ll <- function(logsigma) {
    theta <- c(tr$centre, tr$left, tr$right, as.vector(t(amp[, -N, drop = FALSE])),
      exp(logsigma))
    sum(bexolt:::curve_terms(m, K, theta, tr$shift[-N], 0, numeric(0), w,
      bexolt:::amplitude_code(m) == 1L))
  }
  stats::optimize(ll, log(m$ranges$yrange) + c(-8, 0), maximum = TRUE)$objective
}

one_set <- function(job) {
  sim <- make_set(job$K, job$s)
  started <- proc.time()[["elapsed"]]
  fits <- list(suppressWarnings(do.call(bexolt, c(list(sim, ncomp = 1, niter = niter,
    nburn = niter / 2, cores = 1, threads = 1, seed = job$s), amp_arg))))
  tab <- NULL
  while (length(fits) < maxk) {
    fits[[length(fits) + 1L]] <- suppressWarnings(add_component(fits[[length(fits)]], cores = 1,
      threads = 1))
    tab <- compare_fits(fits)
    last <- tab[nrow(tab), ]
    if (!isTRUE(last$pays_bic) && !isTRUE(last$pays_waic)) break
  }
  tab$spread <- vapply(fits, function(f) {
    b <- vapply(f$chains, function(ch) max(ch$logpost), 0)
    max(b) - min(b)
  }, 0)
  tab$rmse <- vapply(fits, rmse, 0, sim = sim)
  tab$loglik_truth <- truth_loglik(fits[[1]], sim)
  if (heights) tab <- cbind(tab, do.call(rbind, lapply(fits, extra_components, sim = sim)))
  tab$trueK <- job$K
  tab$set <- job$s
  tab$seconds <- proc.time()[["elapsed"]] - started
  tab
}

pick <- function(tab, column) {
  paid <- tab[[column]][-1]
  stop <- which(!paid)
  if (length(stop)) stop[1] else nrow(tab)
}

# Set by set, each true K in turn, so that a run cut short holds all three;
# each set's table is also saved in out-parts/ as it is done, and `tables=1`
# only writes the tables from the rows saved there and in out.csv.
sets <- first - 1L + seq_len(nsets)
jobs <- unlist(lapply(sets, function(s) lapply(ks, function(K) list(K = K, s = s))),
  recursive = FALSE)
parts <- paste0(opt$out, "-parts")
csv <- paste0(opt$out, ".csv")
if (opt$tables != "1") {
  dir.create(parts, showWarnings = FALSE)
  rows <- parallel::mclapply(jobs, function(j) {
    r <- tryCatch(one_set(j), error = function(e) e)
    if (inherits(r, "error")) stop(conditionMessage(r), " (K = ", j$K, ", set ", j$s, ")")
    saveRDS(r, file.path(parts, sprintf("K%d-set%d.rds", j$K, j$s)))
    cat(sprintf("[%s] K = %d set %d: %.0f s\n", format(Sys.time(), "%H:%M:%S"), j$K, j$s,
      r$seconds[1]))
    r
  }, mc.cores = as.integer(opt$cores), mc.preschedule = FALSE)
  bad <- vapply(rows, inherits, logical(1), "try-error")
  if (any(bad)) stop(paste(unlist(rows[bad]), collapse = "\n"), call. = FALSE)
} else {
  rows <- lapply(list.files(parts, "[.]rds$", full.names = TRUE), readRDS)
}
res <- do.call(rbind, rows)
if ((opt$append == "1" || opt$tables == "1") && file.exists(csv)) {
  old <- utils::read.csv(csv)
  if (!is.null(res)) {
    old <- old[!paste(old$trueK, old$set) %in% paste(res$trueK, res$set), ]
    res <- rbind(old[names(res)], res)
  } else {
    res <- old
  }
}
res <- res[order(res$trueK, res$set, res$ncomp), ]
ks <- sort(unique(res$trueK))
utils::write.csv(res, csv, row.names = FALSE)

picks <- do.call(rbind, lapply(split(res, list(res$trueK, res$set), drop = TRUE), function(t) {
  t <- t[order(t$ncomp), ]
  data.frame(trueK = t$trueK[1], set = t$set[1], waic = pick(t, "pays_waic"),
    bic = pick(t, "pays_bic"))
}))
fmt_counts <- function(x, K) {
  tab <- table(factor(x, levels = seq_len(maxk)))
  paste(sprintf("%d: %d", seq_len(maxk), as.vector(tab)), collapse = ", ")
}
nper <- max(table(picks$trueK))
md <- c(
  paste0("# Choosing the number of components", if (heights) " when heights differ",
    ": how often each criterion picks the true K"), "",
  sprintf(paste("Made by bench/quality/ncomp.R on %s, bexolt %s: %s data sets per true K of",
    "N = %d curves of T = %d points (three-peak template, noise sd 0.05%s); fits with",
    "bexolt()'s defaults%s at niter = %d, grown with add_component() up to K = %d. A criterion",
    "picks the first K whose next component does not pay."), format(Sys.Date()),
    as.character(utils::packageVersion("bexolt")),
    if (all(table(picks$trueK) == nper)) nper else paste("up to", nper), N, T,
    if (heights) ", each curve scaled by exp(N(0, 0.2^2)) and offset by N(0, 0.3^2)" else "",
    if (length(amp_arg)) sprintf(" but amplitude = \"%s\"", amp_arg$amplitude) else "",
    niter, maxk), "",
  "| true K | sets | waic right | waic picks (K: count) | bic right | bic picks (K: count) |",
  "|---|---|---|---|---|---|"
)
for (K in ks) {
  p <- picks[picks$trueK == K, ]
  md <- c(md, sprintf("| %d | %d | %d | %s | %d | %s |", K, nrow(p), sum(p$waic == K),
    fmt_counts(p$waic), sum(p$bic == K), fmt_counts(p$bic)))
}
agg <- stats::aggregate(cbind(rmse, spread, p_waic, gain_elpd, gain_loglik) ~ trueK + ncomp,
  res, function(x) stats::median(x, na.rm = TRUE), na.action = stats::na.pass)
md <- c(md, "", "Medians over the data sets, per true and fitted K (`spread`: the best log",
  "posteriors of the chains, max - min; `rmse`: warp RMSE of the posterior-mean warps against",
  "the truth, centred across curves, middle 80%):", "",
  "| true K | fitted K | rmse | spread | p_waic | gain elpd | gain loglik |",
  "|---|---|---|---|---|---|---|",
  sprintf("| %d | %d | %.4f | %.1f | %.1f | %s | %s |", agg$trueK, agg$ncomp, agg$rmse,
    agg$spread, agg$p_waic, formatC(agg$gain_elpd, format = "f", digits = 1),
    formatC(agg$gain_loglik, format = "f", digits = 1)), "")
if (!is.null(res$loglik_truth) && any(!is.na(res$loglik_truth))) {
  md <- c(md, "The log-likelihood at the true warps (no variance bumps, the best noise level)",
    "against the fits' best: `above K`, the truth's log-likelihood less that of the fit with",
    "the true K (median, and the sets where it is more than 2 above); `pays`, the sets where",
    "the truth would pay by bic against the fit with one component fewer:", "",
    "| true K | sets | truth above fit K (median) | sets above by > 2 | truth pays vs K - 1 |",
    "|---|---|---|---|---|")
  for (K in ks) {
    a <- res[res$trueK == K & res$ncomp == K, ]
    b <- res[res$trueK == K & res$ncomp == K - 1L, ]
    d <- a$loglik_truth - a$loglik
    pays <- if (K > 1L) {
      b <- b[match(a$set, b$set), ]
      sprintf("%d", sum(2 * (a$loglik_truth - b$loglik) > a$bic_price, na.rm = TRUE))
    } else {
      "-"
    }
    md <- c(md, sprintf("| %d | %d | %.1f | %d | %s |", K, nrow(a), stats::median(d),
      sum(d > 2), pays))
  }
  md <- c(md, "")
}
if (heights) {
  ex <- res[!is.na(res$extra_ampsd), ]
  ex <- ex[ex$ncomp == ex$trueK + 1L, ]
  f2 <- function(x) formatC(stats::median(x), format = "f", digits = 2)
  fa <- function(x) formatC(stats::median(abs(x)), format = "f", digits = 2)
  md <- c(md, "The component the truth does not have, in the fits of one component more than",
    "the truth, at the best draw (medians over the sets; `cor`: the correlation of its",
    "amplitudes over the curves with the true log scales, offsets, and the amplitudes of the",
    "nearest true component, as |cor|; `paid`: sets where bic paid for it):", "",
    "| true K | sets | paid | centre | amp sd | cor log scale | cor offset | cor true amp | gain loglik | rmse K / K+1 |",
    "|---|---|---|---|---|---|---|---|---|---|")
  for (K in ks) {
    e <- ex[ex$trueK == K, ]
    if (!nrow(e)) next
    r0 <- res$rmse[res$trueK == K & res$ncomp == K & res$set %in% e$set]
    md <- c(md, sprintf("| %d | %d | %d | %s | %s | %s | %s | %s | %s | %.4f / %.4f |", K,
      nrow(e), sum(e$pays_bic), f2(e$extra_centre), f2(e$extra_ampsd), fa(e$extra_cor_scale),
      fa(e$extra_cor_offset), fa(e$extra_cor_amp), f2(e$gain_loglik), stats::median(r0),
      stats::median(e$rmse)))
  }
  md <- c(md, "")
}
md_file <- paste0(opt$out, ".md")
md <- c(md, kept_notes(md_file, "## Findings"))
writeLines(md, md_file)
cat(md, sep = "\n")
