# One table row per kept bexolt fit of the quality benchmark: its checks
# (convergence(fit)$ok, the largest R-hat and the smallest ESS with their
# parameters, the chain groups), its seconds and its landmark spread (sd,
# MAD) as run.R measured them. For the notes of bench/quality/realsets.md.
# Run from the repository root after run.R has kept the fits:
#   Rscript bench/quality/fitchecks.R fits=boys-offset_8000,gait-offset_8000

suppressPackageStartupMessages(library(bexolt))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(normalizePath(script)) else "bench/quality"

opt <- list(fits = "")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument '", a, "'", call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}
fits <- strsplit(opt$fits, ",")[[1]]

row_of <- function(name) {
  kept <- readRDS(file.path(here, "out", "fits", paste0(name, ".rds")))
  fit <- kept$fit
  cv <- convergence(fit)
  ess <- pmin(cv$ess_bulk, cv$ess_tail)
  rh <- cv$rhat[is.finite(cv$rhat)]
  sb <- fit$model$shiftbound
  sprintf("| %s | %d/%d | %s | %.3f (%s) | %.0f (%s) | %s | %.1f | %.4f | %.4f | %s |", name,
    fit$settings$niter, fit$settings$nburn, if (cv$ok) "yes" else "**no**", max(rh),
    names(rh)[which.max(rh)], min(ess, na.rm = TRUE), names(ess)[which.min(ess)],
    paste(cv$chain_group, collapse = ""), kept$row$seconds, kept$row$peak_sd, kept$row$peak_mad,
    if (is.null(sb)) "0.25" else format(sb))
}

cat("| fit | niter/nburn | ok | max R-hat | min ESS | groups | s | landmark sd | landmark MAD | shift bound |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (f in fits) cat(row_of(f), "\n", sep = "")
