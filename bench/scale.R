# Registration of the same curves at other scales of the values: the bundled
# curves times 10^k fitted with bexolt()'s defaults (4 chains, seed 2024),
# the warp error against the true warps and the posterior mean noise level
# in units of the original values. With `lib = DIR` the package is loaded
# from DIR, so two versions can be compared side by side; `compare = DIR`
# runs this script once for each library and writes one table.
#   Rscript bench/scale.R compare=/path/to/old/library
# writes bench/results/scale.md.
args <- commandArgs(trailingOnly = TRUE)
opt <- list(lib = NULL, compare = NULL, cores = "4", out = NULL)
for (a in args) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
ks <- c(-8, -4, -2, 0, 2, 4, 8)

one_library <- function(lib, cores) {
  if (!is.null(lib)) .libPaths(c(lib, .libPaths()))
  library(bexolt)
  d <- bexolt_curves
  truth <- d$warped
  rows <- lapply(ks, function(k) {
    s <- d
    s$y <- d$y * 10^k
    started <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(bexolt(s, chains = 4, cores = cores, seed = 2024))
    elapsed <- proc.time()[["elapsed"]] - started
    w <- warp_times(fit, d$time, estimate = "mean")
    # Warps are identified up to a common shift: compare after centring.
    err <- sqrt(mean((sweep(w, 1, rowMeans(w)) - sweep(truth, 1, rowMeans(truth)))^2))
    sigma <- mean(as.matrix(fit)[, "sigma"]) / 10^k
    data.frame(k = k, warp_rmse = err, sigma = sigma, seconds = elapsed)
  })
  do.call(rbind, rows)
}

if (!is.null(opt$compare)) {
  run <- function(lib) {
    out <- tempfile(fileext = ".rds")
    cmd <- c("bench/scale.R", sprintf("cores=%s", opt$cores), sprintf("out=%s", out),
      if (!is.null(lib)) sprintf("lib=%s", lib))
    status <- system2(file.path(R.home("bin"), "Rscript"), cmd)
    stopifnot(status == 0)
    readRDS(out)
  }
  old <- run(opt$compare)
  new <- run(NULL)
  none <- local({
    d <- bexolt::bexolt_curves
    w <- d$time
    t <- d$warped
    sqrt(mean((sweep(w, 1, rowMeans(w)) - sweep(t, 1, rowMeans(t)))^2))
  })
  fmt <- function(x, d = 4) formatC(x, digits = d, format = "g")
  lines <- c(
    "# Registration against the scale of the values",
    "",
    sprintf(
      paste0(
        "`bexolt_curves$y * 10^k` fitted with the defaults (niter = 2000, 4 chains, ",
        "seed 2024) on %s cores, %s; warp RMSE of the posterior mean warps against the ",
        "true warps (both centred over the curves; no registration: %s) and posterior mean ",
        "`sigma` divided by 10^k. \"before\": the front end without scaling; \"after\": ",
        "values divided by their sd."
      ),
      opt$cores, format(Sys.time(), "%Y-%m-%d"), fmt(none)
    ),
    "",
    "| k | warp RMSE before | warp RMSE after | sigma / 10^k before | sigma / 10^k after | s before | s after |",
    "|---|---|---|---|---|---|---|",
    sprintf("| %d | %s | %s | %s | %s | %.1f | %.1f |", old$k, fmt(old$warp_rmse, 3),
      fmt(new$warp_rmse, 3), fmt(old$sigma, 3), fmt(new$sigma, 3), old$seconds, new$seconds)
  )
  dir.create("bench/results", showWarnings = FALSE)
  writeLines(lines, "bench/results/scale.md")
  cat(lines, sep = "\n")
} else {
  res <- one_library(opt$lib, as.integer(opt$cores))
  if (!is.null(opt$out)) saveRDS(res, opt$out) else print(res)
}
