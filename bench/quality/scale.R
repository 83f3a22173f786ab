# Offsets and scales per curve: amplitude = "none", "offset" and "scale"
# side by side with fdasrvf and no registration, on amp_set() seeds 1-3 and
# on scale_set() seed 1 (data.R), every bexolt fit with its defaults but the
# amplitude terms (one core each). Measures (measures.R): warp RMSE, the
# landmark sd (each curve's maximum), seconds, the largest R-hat and whether
# the fit warned about convergence; for "scale" also the error of the
# posterior mean offsets and log scales against the truth (both centred).
#
# Run from the repository root:
#   nice Rscript bench/quality/scale.R [cores=4] [peer_lib=/work/lib-peers]
# Writes bench/quality/scale.csv; bench/quality/scale.md holds the table.

suppressPackageStartupMessages(library(bexolt))
here <- "bench/quality"
for (f in c("data.R", "methods.R", "measures.R")) source(file.path(here, f))
opt <- list(cores = "4", peer_lib = "/work/lib-peers")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
.libPaths(c(.libPaths(), opt$peer_lib))

sets <- c(lapply(1:3, amp_set), list(scale_set(1)))
jobs <- list()
for (s in seq_along(sets)) {
  for (m in c("none", "fdasrvf", "bexolt:none", "bexolt:offset", "bexolt:scale")) {
    jobs[[length(jobs) + 1L]] <- list(set = s, method = m)
  }
}

run_job <- function(job) {
  set <- sets[[job$set]]
  row <- list(set = set$id, method = job$method, rmse = NA_real_, peak_sd = NA_real_,
    seconds = NA_real_, rhat = NA_real_, warned = NA, offset_err = NA_real_,
    logscale_err = NA_real_, status = "ok")
  started <- proc.time()[["elapsed"]]
  if (!startsWith(job$method, "bexolt")) {
    out <- tryCatch(run_peer(job$method, set), error = function(e) e)
    if (inherits(out, "error")) {
      row$status <- conditionMessage(out)
      return(row)
    }
    m <- measure_row(set, out$warp)
    row$seconds <- out$seconds
  } else {
    amp <- sub("bexolt:", "", job$method)
    warned <- FALSE
    fit <- withCallingHandlers(
      bexolt(set$y, time = set$time, amplitude = amp, seed = set$seed, cores = 1L),
      warning = function(w) {
        warned <<- TRUE
        invokeRestart("muffleWarning")
      })
    row$seconds <- proc.time()[["elapsed"]] - started
    warp <- warp_functions(fit, grid = set$time, ndraws = 200)$mean
    m <- measure_row(set, unname(warp))
    row$rhat <- bexolt_rhat(fit)
    row$warned <- warned
    if (amp == "scale") {
      d <- as.matrix(fit)
      N <- set$N
      off <- colMeans(d[, sprintf("offset[%d]", seq_len(N))])
      ls <- colMeans(d[, sprintf("logscale[%d]", seq_len(N))])
      # With y_i = o_i + b_i f, (y_i - alpha_i) / e^lambda_i is one curve
      # c + d f for all i when e^lambda_i = b_i / d and alpha_i = o_i - b_i
      # c / d; the sums to zero give lambda_i = log b_i - mean(log b) and
      # alpha_i = o_i - b_i sum(o) / sum(b).
      lb <- log(set$truth$scale)
      row$logscale_err <- sqrt(mean((ls - (lb - mean(lb)))^2))
      o <- set$truth$offset
      b <- set$truth$scale
      row$offset_err <- sqrt(mean((off - (o - b * sum(o) / sum(b)))^2))
    }
  }
  row$rmse <- m$rmse
  row$peak_sd <- m$peak_sd
  row
}

rows <- parallel::mclapply(jobs, function(j) {
  tryCatch(run_job(j), error = function(e) {
    list(set = sets[[j$set]]$id, method = j$method, status = paste("error:", conditionMessage(e)))
  })
}, mc.cores = as.integer(opt$cores), mc.preschedule = FALSE)
cols <- c("set", "method", "rmse", "peak_sd", "seconds", "rhat", "warned", "offset_err",
  "logscale_err", "status")
tab <- do.call(rbind, lapply(rows, function(r) {
  r <- r[cols]
  r[vapply(r, is.null, TRUE)] <- NA
  as.data.frame(r, stringsAsFactors = FALSE)
}))
utils::write.csv(tab, file.path(here, "scale.csv"), row.names = FALSE)
print(tab)
