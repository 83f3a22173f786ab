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
# Fits: bexolt() with its defaults (niter, 4 chains, exploration) and one
# component, then add_component() up to `maxk` components, each on one core;
# growth stops early once both criteria have said a component does not pay.
# A criterion picks the first K whose next component does not pay (as
# bexolt(ncomp = "auto") does), or `maxk`.
#
# Run from the repository root (make bench-ncomp runs it with nice):
#   Rscript bench/quality/ncomp.R [sets=10] [ks=1,2,3] [N=10] [T=50]
#     [niter=2000] [maxk=4] [cores=4] [out=bench/quality/ncomp]
# Writes out.csv (one row per data set and fitted K: the table of
# compare_fits() with the true K, the best log posterior spread across the
# chains and the warp RMSE against the truth) and out.md (the picks). The
# hand-written notes of out.md from its section "Findings" on are kept as
# they are: bring them up to date with the new tables.
# Re-run it when the sampler changes: the criteria see only the draws.

suppressPackageStartupMessages(library(bexolt))
source("bench/notes.R")
opt <- list(sets = "10", ks = "1,2,3", N = "10", T = "50", niter = "2000", maxk = "4",
  cores = "4", out = "bench/quality/ncomp")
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
  do.call(simulate_curves, c(list(ncurve = N, npoint = T, template = template), components[[K]]))
}

rmse <- function(fit, sim) {
  w <- warp_functions(fit, grid = sim$time[, 1], ndraws = 100)$mean
  keep <- sim$time[, 1] >= 0.1 & sim$time[, 1] <= 0.9
  a <- w - rowMeans(w)
  b <- sim$warped - rowMeans(sim$warped)
  sqrt(mean((a - b)[keep, ]^2))
}

one_set <- function(job) {
  sim <- make_set(job$K, job$s)
  started <- proc.time()[["elapsed"]]
  fits <- list(suppressWarnings(bexolt(sim, ncomp = 1, niter = niter, nburn = niter / 2,
    cores = 1, threads = 1, seed = job$s)))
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

jobs <- unlist(lapply(ks, function(K) lapply(seq_len(nsets), function(s) list(K = K, s = s))),
  recursive = FALSE)
rows <- parallel::mclapply(jobs, function(j) {
  r <- tryCatch(one_set(j), error = function(e) e)
  if (inherits(r, "error")) stop(conditionMessage(r), " (K = ", j$K, ", set ", j$s, ")")
  cat(sprintf("[%s] K = %d set %d: %.0f s\n", format(Sys.time(), "%H:%M:%S"), j$K, j$s,
    r$seconds[1]))
  r
}, mc.cores = as.integer(opt$cores), mc.preschedule = FALSE)
bad <- vapply(rows, inherits, logical(1), "try-error")
if (any(bad)) stop(paste(unlist(rows[bad]), collapse = "\n"), call. = FALSE)
res <- do.call(rbind, rows)
utils::write.csv(res, paste0(opt$out, ".csv"), row.names = FALSE)

picks <- do.call(rbind, lapply(split(res, list(res$trueK, res$set), drop = TRUE), function(t) {
  t <- t[order(t$ncomp), ]
  data.frame(trueK = t$trueK[1], set = t$set[1], waic = pick(t, "pays_waic"),
    bic = pick(t, "pays_bic"))
}))
fmt_counts <- function(x, K) {
  tab <- table(factor(x, levels = seq_len(maxk)))
  paste(sprintf("%d: %d", seq_len(maxk), as.vector(tab)), collapse = ", ")
}
md <- c(
  "# Choosing the number of components: how often each criterion picks the true K", "",
  sprintf(paste("Made by bench/quality/ncomp.R on %s, bexolt %s: %d data sets per true K of",
    "N = %d curves of T = %d points (three-peak template, noise sd 0.05); fits with bexolt()'s",
    "defaults at niter = %d, grown with add_component() up to K = %d. A criterion picks the",
    "first K whose next component does not pay."), format(Sys.Date()),
    as.character(utils::packageVersion("bexolt")), nsets, N, T, niter, maxk), "",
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
md_file <- paste0(opt$out, ".md")
md <- c(md, kept_notes(md_file, "## Findings"))
writeLines(md, md_file)
cat(md, sep = "\n")
