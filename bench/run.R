# Speed of the cached log posterior against the reference path (likely()),
# measured side by side in one run over a grid of N, T, K and B:
# `make bench` (or Rscript bench/run.R [--quick]) after the package is
# installed; --quick keeps the problems with T = 100 and B = 2.
#
# 1. C++ (bench/evalbench.cpp, Google Benchmark, built in .build/bench when
#    cmake and libbenchmark-dev are there): ns per log-posterior evaluation
#    for each kind of change and per sweep, scratch bytes, and a bit-for-bit
#    comparison of both paths over a few sweeps. Its raw CSV output stays in
#    .build/bench.
# 2. R: seconds per 1000 iterations of a whole run from one seed through
#    runRC with the reference path and with the cached path, and
#    through interfaceRC (the users' entry, which runs the cached path),
#    timed repeatedly up to 0.5 s; the chains and the generator's state are
#    compared between them, and gc()'s statistics give each call's peak
#    memory.
# 3. The exponents of the time per sweep in N and in T, the table and the
#    plot.
#
# Writes bench/results/results.csv, table.md and time_vs_n.png.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(if (length(script)) script else "bench/run.R"))
root <- dirname(here)
quick <- "--quick" %in% commandArgs(TRUE)
source(file.path(here, "sim.R"))
source(file.path(here, "..", "tests", "testthat", "helper-pathcases.R"))  # rc_run()
suppressPackageStartupMessages(library(bexolt))
out_dir <- file.path(here, "results")
dir.create(out_dir, showWarnings = FALSE)

grid <- expand.grid(B = c(0L, 2L), K = c(1L, 3L), T = c(100L, 500L), N = c(5L, 20L, 50L))
grid <- rbind(grid, data.frame(B = 2L, K = 2L, T = 100L, N = c(5L, 20L, 50L)))
grid <- grid[order(grid$N, grid$T, grid$K, grid$B), c("N", "T", "K", "B")]
if (quick) grid <- grid[grid$T == 100 & grid$B == 2, ]
rownames(grid) <- NULL
key <- function(d) sprintf("N:%d/T:%d/K:%d/B:%d", d$N, d$T, d$K, d$B)

# --- 1. C++ evaluations and sweeps ------------------------------------------

cpp_bench <- function() {
  if (!nzchar(Sys.which("cmake"))) {
    message("cmake not found: skipping the C++ benchmarks")
    return(NULL)
  }
  build <- file.path(root, ".build", "bench")
  ok <- system2("cmake", c("-S", shQuote(here), "-B", shQuote(build),
                           "-DCMAKE_BUILD_TYPE=Release"), stdout = FALSE) == 0 &&
    system2("cmake", c("--build", shQuote(build), "-j", "4"), stdout = FALSE) == 0
  if (!ok) {
    message("the C++ benchmarks did not build (libbenchmark-dev missing?): skipping them")
    return(NULL)
  }
  csv <- file.path(build, "cpp.csv")
  filter <- paste0("(", paste(key(grid), collapse = "|"), ")$")
  cat("C++: identity checks, then evaluations and sweeps (about two minutes)\n")
  status <- system2(file.path(build, "evalbench"), c(
    paste0("--benchmark_filter=", shQuote(filter)), "--benchmark_min_time=0.1",
    "--benchmark_repetitions=3",
    paste0("--benchmark_out=", shQuote(csv)), "--benchmark_out_format=csv"
  ), stdout = FALSE)
  if (status != 0) stop("evalbench failed")
  lines <- readLines(csv)
  res <- read.csv(text = lines[grep("^name,", lines):length(lines)])
  # The fastest of three repetitions: other work on the machine only slows
  # a repetition down.
  res <- res[!grepl("_(mean|median|stddev|cv)$", res$name), ]
  res$ns <- res$cpu_time * c(ns = 1, us = 1e3, ms = 1e6, s = 1e9)[res$time_unit]
  res <- do.call(rbind, lapply(split(res, res$name), function(r) r[which.min(r$ns), ]))
  parts <- do.call(rbind, strsplit(res$name, "/"))
  data.frame(
    kind = parts[, 1], path = parts[, 2], key = apply(parts[, 3:6], 1, paste, collapse = "/"),
    ns = res$ns, identical = res$identical, bytes = res$scratch_bytes
  )
}

cpp <- cpp_bench()
pick <- function(kind, path, k) {
  if (is.null(cpp)) return(NA_real_)
  v <- cpp$ns[cpp$kind == kind & cpp$path == path & cpp$key == k]
  if (length(v)) v else NA_real_
}

# --- 2. Whole runs -----------------------------------------------------------

# Peak memory of one call beyond what R held before it, in MB: R_alloc takes
# its blocks from R's heap as vectors, so gc()'s "max used" vector cells
# (8 bytes each) see them, the .C copies of the arguments included.
with_peak <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", 1]
  t <- system.time(value <- expr)[["elapsed"]]
  list(value = value, seconds = t, peak_mb = (gc()["Vcells", 5] - before) * 8 / 2^20)
}

# One run from a fixed seed (path NA: interfaceRC); the progress lines are
# dropped.
run_path <- function(args, seed, path) {
  set.seed(seed)
  out <- NULL
  if (is.na(path)) {
    utils::capture.output(out <- do.call(.C, c(list(bexolt:::C_interfaceRC), args)))
    return(list(out = out[names(args)], lposts = NULL, seed = .Random.seed))
  }
  run <- rc_run(args, list(path = path, lposts = TRUE))
  list(out = run$out[names(args)], lposts = run$res$lposts, seed = .Random.seed)
}

whole_run <- function(d) {
  k <- key(d)
  # About 1.5 s of the reference path, at least 3 iterations.
  sweep_ref <- pick("sweep", "reference", k)
  if (is.na(sweep_ref)) sweep_ref <- 6e-8 * d$N^3 * d$T * (1 + d$K + d$B) * 1e9 / 5
  niter <- as.integer(min(300, max(3, round(1.5e9 / sweep_ref))))
  seed <- 1000 * d$N + d$T + 10 * d$K + d$B
  set.seed(seed)
  args <- sim_args(d$N, d$T, d$K, d$B, niter = niter, nburn = niter %/% 2)
  ref <- with_peak(run_path(args, seed, 0L))
  cached <- run_path(args, seed, 1L)
  same <- identical(ref$value, cached)
  # interfaceRC, the users' entry, runs the cached path: time it, repeated
  # up to 0.5 s, and check every repetition against the reference. The
  # reference runs once more; each path counts its fastest run.
  entry <- with_peak(run_path(args, seed, NA))
  times <- entry$seconds
  same <- same && identical(entry$value$out, ref$value$out) &&
    identical(entry$value$seed, ref$value$seed)
  while (sum(times) < 0.5 && length(times) < 50) {
    t <- system.time(again <- run_path(args, seed, NA))[["elapsed"]]
    times <- c(times, t)
    same <- same && identical(again$out, ref$value$out)
  }
  again <- system.time(run_path(args, seed, 0L))[["elapsed"]]
  data.frame(
    niter = niter, run_ref = min(ref$seconds, again) / niter * 1000,
    run_fast = min(times) / niter * 1000, peak_ref_mb = ref$peak_mb,
    peak_fast_mb = entry$peak_mb, chains_identical = same
  )
}

cat(sprintf("R: whole runs of %d problems\n", nrow(grid)))
invisible(whole_run(data.frame(N = 3L, T = 10L, K = 1L, B = 0L)))  # warm up
runs <- do.call(rbind, lapply(seq_len(nrow(grid)), function(q) {
  d <- grid[q, ]
  r <- whole_run(d)
  cat(sprintf("  %-22s %5.1fx  %s\n", key(d), r$run_ref / r$run_fast,
              if (r$chains_identical) "identical" else "DIFFERENT"))
  r
}))

# --- Tables, exponents, targets, plot ----------------------------------------

res <- cbind(grid, runs)
res$eval_ref_ns <- vapply(key(grid), function(k) pick("all", "reference", k), 0)
res$eval_curve_ns <- vapply(key(grid), function(k) pick("curve", "cached", k), 0)
res$eval_noise_ns <- vapply(key(grid), function(k) pick("noise", "cached", k), 0)
res$eval_all_ns <- vapply(key(grid), function(k) pick("all", "cached", k), 0)
res$sweep_ref_ns <- vapply(key(grid), function(k) pick("sweep", "reference", k), 0)
res$sweep_fast_ns <- vapply(key(grid), function(k) pick("sweep", "cached", k), 0)
res$evals_per_sweep <- 2 * grid$N + grid$K + 1 + 2 * grid$B
res$sweep_ratio <- res$sweep_ref_ns / res$sweep_fast_ns
res$run_ratio <- res$run_ref / res$run_fast
res$sweeps_identical <- if (is.null(cpp)) NA else vapply(key(grid), function(k) {
  all(cpp$identical[cpp$kind == "sweep" & cpp$path == "cached" & cpp$key == k] == 1)
}, TRUE)
res$scratch_ref_kb <- if (is.null(cpp)) NA else vapply(key(grid), function(k) {
  cpp$bytes[cpp$kind == "sweep" & cpp$path == "reference" & cpp$key == k] / 1024
}, 0)
res$scratch_fast_kb <- if (is.null(cpp)) NA else vapply(key(grid), function(k) {
  cpp$bytes[cpp$kind == "sweep" & cpp$path == "cached" & cpp$key == k] / 1024
}, 0)
write.csv(res, file.path(out_dir, "results.csv"), row.names = FALSE)

# Exponent of the time per sweep in N for each (T, K, B), fitted over N = 5,
# 20, 50 and over 20, 50 alone; in T at N = 50. The C++ sweep times when they
# were measured, else the whole runs (one sweep per iteration).
if (all(is.na(res$sweep_ref_ns))) {
  res$sweep_ref_ns <- res$run_ref * 1e6
  res$sweep_fast_ns <- res$run_fast * 1e6
  sweep_source <- "whole runs (s per 1000 iterations of one sweep)"
} else {
  sweep_source <- "C++ sweeps"
}
slope <- function(y, x) unname(coef(lm(log(y) ~ log(x)))[2])
exps <- do.call(rbind, lapply(split(res, list(res$T, res$K, res$B), drop = TRUE), function(g) {
  if (nrow(g) < 3) return(NULL)
  g <- g[order(g$N), ]
  data.frame(T = g$T[1], K = g$K[1], B = g$B[1],
             ref_N = slope(g$sweep_ref_ns, g$N), cached_N = slope(g$sweep_fast_ns, g$N),
             ref_N_20_50 = slope(g$sweep_ref_ns[2:3], g$N[2:3]),
             cached_N_20_50 = slope(g$sweep_fast_ns[2:3], g$N[2:3]))
}))
at50 <- res[res$N == 50, ]
texp <- do.call(rbind, lapply(split(at50, list(at50$K, at50$B), drop = TRUE), function(g) {
  if (nrow(g) < 2) return(NULL)
  g <- g[order(g$T), ]
  data.frame(N = 50, K = g$K[1], B = g$B[1],
             ref_T = slope(g$sweep_ref_ns, g$T), cached_T = slope(g$sweep_fast_ns, g$T))
}))

f1 <- function(x) formatC(x, format = "f", digits = 1)
f2 <- function(x) formatC(x, format = "f", digits = 2)
us <- function(x) ifelse(is.na(x), "-", formatC(x / 1e3, format = "f", digits = 1))
tab <- data.frame(
  N = res$N, T = res$T, K = res$K, B = res$B,
  `eval us ref` = us(res$eval_ref_ns),
  `eval us cached (curve/noise/all)` = paste(us(res$eval_curve_ns), us(res$eval_noise_ns),
                                             us(res$eval_all_ns), sep = " / "),
  `sweep ms ref` = us(res$sweep_ref_ns / 1e3), `sweep ms cached` = us(res$sweep_fast_ns / 1e3),
  `sweep ratio` = f1(res$sweep_ratio),
  `s/1000 it ref` = f1(res$run_ref), `s/1000 it cached` = formatC(res$run_fast, format = "f",
                                                                  digits = 2),
  `run ratio` = f1(res$run_ratio),
  identical = ifelse(res$chains_identical & (is.na(res$sweeps_identical) | res$sweeps_identical),
                     "yes", "NO"),
  `peak MB ref/cached` = paste(f2(res$peak_ref_mb), f2(res$peak_fast_mb), sep = " / "),
  check.names = FALSE
)
rounded <- function(d) data.frame(lapply(d, function(x) if (is.double(x)) round(x, 2) else x))
md_table <- function(d) {
  c(paste("|", paste(names(d), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(d)), collapse = " | "), "|"),
    apply(d, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
target <- function(n) res[res$N == n & res$T == 100 & res$K == 2 & res$B == 2, ]
t20 <- target(20)
t50 <- target(50)
growth <- if (!is.null(exps)) mean(exps$cached_N_20_50) else NA
checks <- c(
  sprintf("N = 20, T = 100, K = 2, B = 2: whole run %.1fx faster (target 5x): %s",
          t20$run_ratio, if (isTRUE(t20$run_ratio >= 5)) "met" else "NOT MET"),
  sprintf("N = 50, T = 100, K = 2, B = 2: whole run %.1fx faster (target 10x): %s",
          t50$run_ratio, if (isTRUE(t50$run_ratio >= 10)) "met" else "NOT MET"),
  sprintf(paste("time per sweep grows as N^%.2f on the cached path, N^%.2f on the reference",
                "(N = 20 to 50, mean over T, K, B; %s)"),
          growth, if (!is.null(exps)) mean(exps$ref_N_20_50) else NA, sweep_source),
  if (!is.null(texp)) {
    sprintf("and as T^%.2f (cached) and T^%.2f (reference) at N = 50", mean(texp$cached_T),
            mean(texp$ref_T))
  },
  sprintf("identical chains and log posteriors on all %d problems: %s", nrow(res),
          if (all(tab$identical == "yes")) "yes" else "NO"),
  sprintf("peak memory of a call, largest problem: reference %.1f MB, cached %.1f MB",
          max(res$peak_ref_mb), max(res$peak_fast_mb)),
  if (!all(is.na(res$scratch_fast_kb))) {
    sprintf("scratch of a run, largest problem: reference %.0f kB, cached %.0f kB",
            max(res$scratch_ref_kb), max(res$scratch_fast_kb))
  },
  sprintf("process peak resident memory (VmHWM): %s",
          sub("^VmHWM:\\s*", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)))
)
md <- c(
  "# Cached log posterior against the reference path",
  "",
  sprintf("Measured side by side in one run on %s, %s.", Sys.info()[["nodename"]],
          format(Sys.time(), "%Y-%m-%d %H:%M")),
  "'eval' is one log-posterior evaluation: the reference runs likely(), the cached path",
  "a shift or amplitude step (curve), a noise step (noise) or a move of the newest",
  sprintf("component (all). A sweep makes 2N + K + 1 + 2B evaluations."),
  "",
  md_table(tab),
  "",
  "## Growth of the time per sweep",
  "",
  sprintf("Fitted exponents (log time on log N, log T), from the %s.", sweep_source),
  "",
  if (!is.null(exps)) md_table(rounded(exps)),
  "",
  if (!is.null(texp)) md_table(rounded(texp)),
  "",
  "## Targets",
  "",
  paste("-", checks)
)
writeLines(md, file.path(out_dir, "table.md"))

{
  png(file.path(out_dir, "time_vs_n.png"), width = 1100, height = 550, res = 110)
  op <- par(mfrow = c(1, 2), mar = c(4.2, 4.2, 3, 1))
  rng <- range(c(res$sweep_ref_ns, res$sweep_fast_ns), na.rm = TRUE) / 1e6
  combos <- unique(res[, c("K", "B")])
  combos <- combos[order(combos$K, combos$B), ]
  cols <- grDevices::hcl.colors(nrow(combos), "Dark 3")
  for (tt in sort(unique(res$T))) {
    plot(NA, xlim = c(5, 50), ylim = rng, log = "xy", xlab = "curves N", ylab = "ms per sweep",
         main = sprintf("T = %d (%s)", tt, sweep_source), cex.main = 0.9)
    for (q in seq_len(nrow(combos))) {
      g <- res[res$T == tt & res$K == combos$K[q] & res$B == combos$B[q], ]
      if (nrow(g) < 2) next
      g <- g[order(g$N), ]
      lines(g$N, g$sweep_ref_ns / 1e6, col = cols[q], lty = 2, type = "b", pch = 1)
      lines(g$N, g$sweep_fast_ns / 1e6, col = cols[q], lty = 1, type = "b", pch = 16)
    }
    # Guides of slope 3 and 2 through the geometric mean at N = 50.
    at50 <- res[res$T == tt & res$N == 50, ]
    n <- c(5, 50)
    lines(n, exp(mean(log(at50$sweep_ref_ns / 1e6))) * (n / 50)^3, col = "grey60", lty = 3,
          lwd = 2)
    lines(n, exp(mean(log(at50$sweep_fast_ns / 1e6))) * (n / 50)^2, col = "grey60", lty = 3,
          lwd = 2)
    legend("topleft", bty = "n", cex = 0.7,
           legend = c(sprintf("K = %d, B = %d", combos$K, combos$B), "reference (open, dashed)",
                      "cached (filled, solid)", "slopes N^3 and N^2"),
           col = c(cols, "black", "black", "grey60"), lty = c(rep(1, nrow(combos)), 2, 1, 3),
           pch = c(rep(NA, nrow(combos)), 1, 16, NA))
  }
  par(op)
  invisible(dev.off())
}

cat("\n")
writeLines(md_table(tab))
cat("\n")
if (!is.null(exps)) print(exps, digits = 3, row.names = FALSE)
cat("\n")
writeLines(paste("-", checks))
cat(sprintf("\nWritten: %s\n", paste(file.path("bench/results", c("results.csv", "table.md",
                                                                    "time_vs_n.png")),
                                     collapse = ", ")))
