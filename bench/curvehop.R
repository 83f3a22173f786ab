# Default fits with the hops of curves between two states of their own
# (R/handover.R, "hops of curves"; options(bexolt.curvehop)) against
# today's default fits without them. The real sets are those of
# bench/quality/data.R (simu, pinch, gait, girls, boys, toy), the simulated
# ones those of bench/converge-sets.R (`model`, `exp`, N curves x 100
# points). Each fit is bexolt(y, time, seed = s, cores = 4) at the default
# length of its size; `variants` are `off` and `on`. The variants of one set
# and seed run at the same time, each on its own 4 cores, so that they share
# one load.
# Per fit: seconds, converged, max R-hat (and where), min bulk and tail ESS
# (slowest parameter), ESS per second of the slowest parameter, the hops'
# acceptance, the curves that hop, the set's measure (warp RMSE where the
# warps are known, else the landmark's sd or the peak ages' MAD), and for
# the boys every chain's mean amplitude of boy 23 (who holds a second state
# at the amplitudes' bound).
#
# Run from the repository root:
#   R_LIBS=<lib> Rscript bench/curvehop.R sets=boys,girls seeds=1,2 variants=off,on
#   R_LIBS=<lib> Rscript bench/curvehop.R sets=model,exp N=30 seeds=1
#   R_LIBS=<lib> Rscript bench/curvehop.R report
# Rows are appended to bench/results/curvehop.csv; `report` writes the table
# of bench/results/curvehop.md (text after "## Findings" is kept).

suppressPackageStartupMessages(library(bexolt))
opt <- list(sets = "boys", N = "30", seeds = "1", variants = "off,on", cores = "4",
  csv = "bench/results/curvehop.csv", md = "bench/results/curvehop.md")
argv <- commandArgs(trailingOnly = TRUE)
report_only <- identical(argv, "report")
for (a in setdiff(argv, "report")) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument ", a, call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}

source(file.path("bench", "notes.R"))  # kept_notes()
simulated <- new.env()
sys.source(file.path("bench", "converge-sets.R"), simulated)
real <- new.env()
local({
  here <- setwd(file.path("bench", "quality"))
  on.exit(setwd(here))
  for (f in c("data.R", "measures.R")) sys.source(f, real)
})

# The data of one set as a list with y, time and what its measure needs.
set_data <- function(set, s, N) {
  if (set %in% c("model", "exp")) {
    d <- simulated$make_set(set, s, N, 100L)
    d$kind <- "simulated"
    return(d)
  }
  here <- setwd(file.path("bench", "quality"))
  on.exit(setwd(here))
  d <- real$make_set(list(set = set))
  d$kind <- "real"
  d$growth <- set %in% c("boys", "girls")
  d
}

# The set's measure: warp RMSE where the warps are known, else the spread
# of the landmark or the MAD of the peak ages.
set_measure <- function(fit, d) {
  if (d$kind == "simulated") {
    warp <- warp_functions(fit, grid = d$time, ndraws = 200)$mean
    return(c(measure = "warp RMSE", value = signif(simulated$warp_rmse(warp, d), 3)))
  }
  warp <- unname(warp_functions(fit, grid = d$time, ndraws = 200)$mean)
  peak <- if (!is.null(d$peak)) {
    as.vector(warp_times(fit, matrix(d$peak, 1L), estimate = "mean"))
  }
  m <- unlist(real$measure_row(d, warp, peak)[c("rmse", "peak_sd", "peak_mad")])
  m <- m[!is.na(m)]
  name <- c(rmse = "warp RMSE", peak_sd = "landmark sd", peak_mad = "peak-age MAD")
  pick <- if (set_is_growth(d) && "peak_mad" %in% names(m)) "peak_mad" else names(m)[1L]
  c(measure = name[[pick]], value = signif(m[[pick]], 3))
}

set_is_growth <- function(d) isTRUE(d$growth)

one_fit <- function(set, s, N, variant) {
  options(bexolt.curvehop = variant == "on")
  d <- set_data(set, s, N)
  secs <- system.time(suppressWarnings(fit <- bexolt(d$y, time = d$time, seed = s,
    cores = as.integer(opt$cores), threads = 1L, progress = FALSE)))[["elapsed"]]
  cv <- convergence(fit)
  rhat <- cv$rhat[!is.na(cv$rhat)]
  bulk <- cv$ess_bulk[!is.na(cv$ess_bulk)]
  hops <- fit$chains[[1L]]$adapt$hop
  curves <- if (is.null(hops)) "-" else {
    paste(matrix(hops, fit$ncomp + 2L)[1L, ], collapse = " ")
  }
  b23 <- if (set == "boys") {
    paste(sprintf("%.2f", apply(as.array(fit)[, , "a[1,23]"], 2, mean)), collapse = " ")
  } else {
    "-"
  }
  m <- set_measure(fit, d)
  data.frame(set = set, N = fit$model$N, seed = s, variant = variant,
    niter = fit$settings$niter, nburn = fit$settings$nburn, seconds = round(secs),
    ok = isTRUE(cv$ok), rhat_max = round(max(rhat), 3), rhat_at = names(rhat)[which.max(rhat)],
    ess_bulk_min = round(min(bulk)), slowest = names(bulk)[which.min(bulk)],
    ess_tail_min = round(min(cv$ess_tail, na.rm = TRUE)),
    ess_per_s = signif(min(bulk) / secs, 3),
    hop_accept = signif(mean(cv$acceptance[, "hop"]), 3), hop_curves = curves,
    measure = m[["measure"]], value = as.numeric(m[["value"]]), boy23 = b23,
    load = round(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]), 1))
}

if (!report_only) {
  variants <- strsplit(opt$variants, ",")[[1]]
  for (set in strsplit(opt$sets, ",")[[1]]) {
    # The real sets have one size.
    sizes <- if (set %in% c("model", "exp")) as.integer(strsplit(opt$N, ",")[[1]]) else NA
    for (N in sizes) {
      for (s in as.integer(strsplit(opt$seeds, ",")[[1]])) {
        rows <- parallel::mclapply(variants, function(v) one_fit(set, s, N, v),
          mc.cores = length(variants), mc.preschedule = FALSE)
        bad <- vapply(rows, inherits, logical(1), "try-error")
        if (any(bad)) stop(rows[[which(bad)[1]]])
        rows <- do.call(rbind, rows)
        print(rows)
        utils::write.table(rows, opt$csv, sep = ",", row.names = FALSE,
          append = file.exists(opt$csv), col.names = !file.exists(opt$csv))
      }
    }
  }
}

if (report_only) {
  res <- utils::read.csv(opt$csv, stringsAsFactors = FALSE)
  kept <- kept_notes(opt$md, "## Findings")
  base <- res[res$variant == "off", c("set", "N", "seed", "ess_per_s", "seconds")]
  names(base)[4:5] <- c("base", "base_s")
  res <- merge(res, base, all.x = TRUE, sort = FALSE)
  res <- res[order(res$set, res$N, res$seed, res$variant), ]
  md <- c(
    "# The hops of curves between two states, against today's default fits",
    "",
    sprintf("Made by bench/curvehop.R on %s (%d cores visible, shared). The variants of one set",
      Sys.info()[["nodename"]], parallel::detectCores()),
    "and seed ran at the same time, 4 cores each. Fits: bexolt(y, time, seed = s), the defaults",
    "with the hops off or on. ESS/s: the smallest bulk ESS over the fit's seconds; `vs off`:",
    "its ratio to the fit without hops of the same set and seed, and `s vs off` the ratio of",
    "the seconds. `hops`: the curves that hop. `boy 23`: each chain's mean amplitude of boy 23.",
    "",
    "| set | N | seed | hops | niter/nburn | seconds | s vs off | converged | max R-hat (at) | min bulk ESS (slowest) | min tail ESS | ESS/s | vs off | hop acc. | curves | measure | boy 23 | load |",
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    sprintf("| %s | %d | %d | %s | %d/%d | %.0f | %.2f | %s | %.3f (%s) | %d (%s) | %d | %.3g | %.2f | %s | %s | %s %.4g | %s | %.0f |",
      res$set, res$N, res$seed, res$variant, res$niter, res$nburn, res$seconds,
      res$seconds / res$base_s, ifelse(res$ok, "yes", "no"), res$rhat_max, res$rhat_at,
      res$ess_bulk_min, res$slowest, res$ess_tail_min, res$ess_per_s, res$ess_per_s / res$base,
      ifelse(is.na(res$hop_accept), "-", sprintf("%.3f", res$hop_accept)), res$hop_curves,
      res$measure, res$value, res$boy23, res$load),
    ""
  )
  writeLines(c(md, kept), opt$md)
  cat(md, sep = "\n")
}
