# bexolt()'s default fit, as a user gets it from bexolt(y, time), on the sets
# of issue 29's open cells: the curves with offsets and scales per curve
# (amp_set() seeds 1-3 and scale_set() seed 1 of data.R, next to fdasrvf),
# and the small real sets (fdasrvf simu_data, fda pinchraw and gait, the
# Berkeley girls and boys) at K = 1 and K = 2, with the choice between the
# two by compare_fits()'s BIC.
#
# Every fit: bexolt(y, time = time, seed = s) with only `ncomp` (2 for the
# K = 2 fits), `cores = 4` and `threads = 1` given (4 chains in 4 processes
# of one thread; the draws do not depend on either). Seeds as scale.R and
# run.R use them: the set's seed on amp and scale, 1 on the real sets.
# Measures (measures.R): warp RMSE where the warps are known, the landmark's
# sd and MAD carried through the posterior mean warps, seconds; checks from
# convergence(fit): ok, the largest R-hat, the smallest of bulk and tail
# ESS (with their parameters) and the chain groups.
#
# Run from the repository root, one fit at a time (fits are kept in
# bench/quality/out/defaults/, one .rds per fit, rows as they finish):
#   nice Rscript bench/quality/defaults-check.R fits=amp1,amp2,amp3,scale1
#   nice Rscript bench/quality/defaults-check.R fits=simu,pinch,gait,simu:2,pinch:2,gait:2
#   nice Rscript bench/quality/defaults-check.R report=1
# A name is a set (amp1-amp3, scale1, simu, pinch, gait, girls, boys),
# ":2" for two components; a fit already kept is not made again.
# seed=n fits with seed n in place of the set's (kept as "<set>-K<k>-seed<n>"),
# for a second look at a borderline fit. For a diagnosis only, two of the
# defaults can be set back one at a time: shiftbound=0.25 (the shifts'
# bound, through options(bexolt.shiftbound)) and sidemoves=0 (one
# component without the moves of each side, comp_moves() as it was before),
# kept with "-bound0.25" or "-nosides" added to the name. screen=1 screens
# the walk's proposals by its Gaussian (mv_screen(), replaced in the
# namespace), kept with "-screen". report=1 prints the tables
# (markdown) from the kept rows.

suppressPackageStartupMessages(library(bexolt))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(normalizePath(script)) else "bench/quality"
for (f in c("data.R", "methods.R", "measures.R")) source(file.path(here, f))

opt <- list(fits = "", report = "0", cores = "4", seed = "", shiftbound = "", sidemoves = "1",
  screen = "", peer_lib = "/work/lib-peers")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument '", a, "'", call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}
.libPaths(c(.libPaths(), opt$peer_lib))
out_dir <- file.path(here, "out", "defaults")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
variant <- paste0(if (nzchar(opt$shiftbound)) paste0("-bound", opt$shiftbound) else "",
  if (opt$sidemoves == "0") "-nosides" else "",
  if (nzchar(opt$screen)) paste0("-screen", opt$screen) else "")
if (nzchar(opt$screen)) {
  screen <- opt$screen == "1"
  utils::assignInNamespace("mv_screen", function(N, K) screen, "bexolt")
}
if (nzchar(opt$shiftbound)) options(bexolt.shiftbound = as.numeric(opt$shiftbound))
if (opt$sidemoves == "0") {
  utils::assignInNamespace("comp_moves", function(K) if (K >= 3L) 4L else if (K >= 2L) 3L else 1L,
    "bexolt")
}

set_of <- function(name) {
  if (grepl("^amp[0-9]+$", name)) return(amp_set(as.integer(sub("amp", "", name))))
  if (grepl("^scale[0-9]+$", name)) return(scale_set(as.integer(sub("scale", "", name))))
  make_set(list(set = name))
}

# The checks of one fit: ok, the largest R-hat and the three next, the
# smallest ESS, the chain groups and the spread of the chains' bests.
checks_of <- function(fit) {
  cv <- convergence(fit)
  ess <- pmin(cv$ess_bulk, cv$ess_tail)
  rh <- sort(cv$rhat[is.finite(cv$rhat)], decreasing = TRUE)
  list(ok = cv$ok, rhat_max = rh[[1]], rhat_par = names(rh)[1],
    rhat_next = paste(sprintf("%s %.3f", names(rh)[2:4], rh[2:4]), collapse = "; "),
    n_rhat_high = sum(rh > 1.01), ess_min = min(ess, na.rm = TRUE),
    ess_par = names(ess)[which.min(ess)], groups = paste(cv$chain_group, collapse = ""),
    mode_spread = cv$mode_spread)
}

fit_one <- function(name) {
  parts <- strsplit(name, ":", fixed = TRUE)[[1]]
  K <- if (length(parts) > 1L) as.integer(parts[2]) else 1L
  set <- set_of(parts[1])
  seed <- if (nzchar(opt$seed)) as.integer(opt$seed) else if (is.na(set$seed)) 1L else set$seed
  file <- file.path(out_dir, sprintf("%s-K%d%s%s.rds", parts[1], K,
    if (nzchar(opt$seed)) paste0("-seed", seed) else "", variant))
  if (file.exists(file)) return(invisible(readRDS(file)$row))
  warnings <- character(0)
  started <- proc.time()[["elapsed"]]
  fit <- withCallingHandlers(
    bexolt(set$y, time = set$time, ncomp = K, seed = seed, cores = as.integer(opt$cores),
      threads = 1L),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  seconds <- proc.time()[["elapsed"]] - started
  warp <- unname(warp_functions(fit, grid = set$time, ndraws = 200)$mean)
  peak <- if (!is.null(set$peak)) {
    as.vector(warp_times(fit, matrix(set$peak, 1L), estimate = "mean"))
  } else NULL
  m <- measure_row(set, warp, peak)
  row <- c(list(name = parts[1], set = set$id, K = K, seed = seed, variant = variant, N = ncol(set$y),
    niter = fit$settings$niter, nburn = fit$settings$nburn, seconds = seconds),
    m, checks_of(fit), list(warnings = length(warnings)))
  saveRDS(list(row = row, warnings = warnings, fit = fit), file, compress = "xz")
  cat(sprintf("[%s] %s%s K=%d seed %d: %.0f s, ok %s, R-hat %.3f (%s), ESS %.0f (%s)\n",
    format(Sys.time(), "%H:%M:%S"), set$id, variant, K, seed, seconds, row$ok, row$rhat_max, row$rhat_par,
    row$ess_min, row$ess_par))
  invisible(row)
}

# fdasrvf on the same set, once (kept next to the fits).
peer_one <- function(name) {
  file <- file.path(out_dir, sprintf("%s-fdasrvf.rds", name))
  if (file.exists(file)) return(readRDS(file))
  set <- set_of(name)
  res <- run_peer("fdasrvf", set)
  row <- c(list(name = name, set = set$id, seconds = res$seconds), measure_row(set, res$warp))
  saveRDS(row, file)
  row
}

kept <- function(name, K) {
  file <- file.path(out_dir, sprintf("%s-K%d.rds", name, K))
  if (file.exists(file)) readRDS(file) else NULL
}

if (opt$report != "1") {
  for (name in strsplit(opt$fits, ",")[[1]]) {
    if (grepl("^(amp|scale)", name)) peer_one(name)
    fit_one(name)
  }
} else {
  f3 <- function(x, d = 4) if (is.null(x) || is.na(x)) "-" else formatC(x, format = "f", digits = d)
  cat("| set | bexolt warp RMSE | ok | max R-hat | min ESS | groups | s | fdasrvf warp RMSE | ratio |\n")
  cat("|---|---|---|---|---|---|---|---|---|\n")
  for (name in c(paste0("amp", 1:3), "scale1")) {
    k <- kept(name, 1L)
    p <- if (file.exists(file.path(out_dir, paste0(name, "-fdasrvf.rds")))) peer_one(name) else NULL
    if (is.null(k)) {
      cat(sprintf("| %s | not run | | | | | | %s | |\n", name, f3(p$rmse)))
      next
    }
    r <- k$row
    cat(sprintf("| %s | %s | %s | %.3f (%s) | %.0f (%s) | %s | %.0f | %s | %s |\n", r$set,
      f3(r$rmse), if (isTRUE(r$ok)) "yes" else "**no**", r$rhat_max, r$rhat_par, r$ess_min,
      r$ess_par, r$groups, r$seconds, f3(p$rmse), if (is.null(p)) "-" else f3(r$rmse / p$rmse, 3)))
  }
  cat("\n| set | K | niter/nburn | ok | max R-hat | next | min ESS | groups | spread | s | warp RMSE | landmark sd | landmark MAD |\n")
  cat("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
  for (name in c("simu", "pinch", "gait", "girls", "boys")) {
    for (K in 1:2) {
      k <- kept(name, K)
      if (is.null(k)) {
        cat(sprintf("| %s | %d | not run | | | | | | | | | | |\n", name, K))
        next
      }
      r <- k$row
      cat(sprintf("| %s | %d | %d/%d | %s | %.3f (%s) | %s | %.0f (%s) | %s | %.1f | %.0f | %s | %s | %s |\n",
        name, K, r$niter, r$nburn, if (isTRUE(r$ok)) "yes" else "**no**", r$rhat_max, r$rhat_par,
        r$rhat_next, r$ess_min, r$ess_par, r$groups, r$mode_spread, r$seconds, f3(r$rmse),
        f3(r$peak_sd), f3(r$peak_mad)))
    }
  }
  cat("\n| fit (another seed or a default set back) | ok | max R-hat | min ESS | groups | s | warp RMSE | landmark sd | landmark MAD |\n")
  cat("|---|---|---|---|---|---|---|---|---|\n")
  for (file in list.files(out_dir, "-(seed[0-9]+|bound[0-9.]+|nosides)[.]rds$", full.names = TRUE)) {
    r <- readRDS(file)$row
    cat(sprintf("| %s%s K=%d seed %d | %s | %.3f (%s) | %.0f (%s) | %s | %.0f | %s | %s | %s |\n",
      r$set, if (is.null(r$variant)) "" else r$variant, r$K, r$seed, if (isTRUE(r$ok)) "yes" else "**no**", r$rhat_max, r$rhat_par,
      r$ess_min, r$ess_par, r$groups, r$seconds, f3(r$rmse), f3(r$peak_sd), f3(r$peak_mad)))
  }
  cat("\n| set | loglik K=1 | loglik K=2 | gain | BIC price | 2 gain > price | BIC picks | WAIC gain (se) |\n")
  cat("|---|---|---|---|---|---|---|---|\n")
  for (name in c("simu", "pinch", "gait", "girls", "boys")) {
    k1 <- kept(name, 1L)
    k2 <- kept(name, 2L)
    if (is.null(k1) || is.null(k2)) next
    cmp <- compare_fits(k1$fit, k2$fit)
    cat(sprintf("| %s | %.1f | %.1f | %.1f | %.1f | %s | K = %d | %.1f (%.1f) |\n", name,
      cmp$loglik[1], cmp$loglik[2], cmp$gain_loglik[2], cmp$bic_price[2], cmp$pays_bic[2],
      if (isTRUE(cmp$pays_bic[2])) 2L else 1L, cmp$gain_elpd[2], cmp$se_gain_elpd[2]))
  }
}
