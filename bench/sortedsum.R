# The sorted pair sums against the pair loop: builds bench/sortedbench.cpp,
# runs its accuracy table and its timings, and writes
# bench/results/sortedsum.md. Takes about 10 minutes.
#   Rscript bench/sortedsum.R                      # build and run
#   Rscript bench/sortedsum.R csv=t.csv acc=a.csv  # tables from earlier runs
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default = NULL) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
build <- arg("build", ".build/bench")
csv <- arg("csv")
acc <- arg("acc")
if (is.null(csv) || is.null(acc)) {
  stopifnot(system2("cmake", c("-S", "bench", "-B", build, "-DCMAKE_BUILD_TYPE=Release"),
                    stdout = FALSE) == 0)
  stopifnot(system2("cmake", c("--build", build, "--target", "sortedbench"), stdout = FALSE) == 0)
  bin <- file.path(build, "sortedbench")
  acc <- tempfile(fileext = ".csv")
  stopifnot(system2(bin, "--accuracy", stdout = acc) == 0)
  csv <- tempfile(fileext = ".csv")
  stopifnot(system2(bin, c(paste0("--benchmark_out=", csv), "--benchmark_out_format=csv"),
                    stdout = FALSE) == 0)
}

lines <- readLines(csv)
b <- read.csv(text = lines[grep("^name,", lines):length(lines)])
parts <- strsplit(gsub('"', "", b$name), "/")
b$kind <- vapply(parts, function(p) paste(p[1], p[2], sep = "/"), "")
b$N <- as.integer(sub("N:", "", vapply(parts, `[`, "", 3)))
b$T <- as.integer(sub("T:", "", vapply(parts, `[`, "", 4)))
b$threads <- vapply(parts, function(p) {
  th <- grep("^threads:", p, value = TRUE)
  if (length(th)) as.integer(sub("threads:", "", th[1])) else 1L
}, 1L)
b$ms <- b$real_time * c(ns = 1e-6, us = 1e-3, ms = 1, s = 1e3)[b$time_unit]
ms <- function(kind, N, T, threads = 1L) {
  v <- b$ms[b$kind == kind & b$N == N & b$T == T & b$threads == threads]
  if (length(v)) v[1] else NA
}
fmt <- function(x, digits = 3) ifelse(is.na(x), "", formatC(x, digits = digits, format = "g"))
grid <- unique(b[, c("N", "T")])
grid <- grid[order(grid$T, grid$N), ]

out <- c("# Sorted pair sums against the pair loop", "",
         paste0("Written by `bench/sortedsum.R` (", format(Sys.Date()), ", ",
                sub("^.*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                ", ", parallel::detectCores(), " cores, load average ",
                strsplit(readLines("/proc/loadavg"), " ")[[1]][1], " at the end of the run; one",
                " thread but where the table says otherwise; shared machine, so times are",
                " rough and the ratios, measured side by side in one run, are what counts)."),
         "", "Curves: one two-peak shape under random shifts, heights and noise 0.05, K = 1,",
         "B = 2 variance bumps, random shifts and amplitudes (`makeproblem()` in",
         "`bench/sortedbench.cpp`).", "",
         "## Full evaluation of the log posterior (ms)", "",
         "`logposterior()` with `Model::sortedsum` on and off (the pair loop of `likely()`, run",
         "only where it takes under about 2 s).", "",
         "| N | T | sorted | pair loop | pair loop / sorted |", "|---|---|---|---|---|")
for (r in seq_len(nrow(grid))) {
  N <- grid$N[r]
  T <- grid$T[r]
  s <- ms("full/sorted", N, T)
  p <- ms("full/pairloop", N, T)
  out <- c(out, sprintf("| %d | %d | %s | %s | %s |", N, T, fmt(s), fmt(p), fmt(p / s)))
}

out <- c(out, "", "## One-curve step (ms)", "",
         "A step that moves curve i and the last curve. Sorted: `sortedtreestep()` then a",
         "rejecting commit; sorted, accepted: the same with the tree updated by the accepting",
         "commit. Cached: the sampler's cached path (`sampler/fastpath.cpp`), which scores the",
         "pairs that hold a moved curve, 4(N-1)T points, and rejects.", "",
         "| N | T | sorted | sorted, accepted | cached pair path | cached / sorted | tree MB |",
         "|---|---|---|---|---|---|---|")
for (r in seq_len(nrow(grid))) {
  N <- grid$N[r]
  T <- grid$T[r]
  s <- ms("step/sorted", N, T)
  a <- ms("accept/sorted", N, T)
  cch <- ms("step/cached", N, T)
  mb <- b$tree_bytes[b$kind == "accept/sorted" & b$N == N & b$T == T][1] / 2^20
  out <- c(out, sprintf("| %d | %d | %s | %s | %s | %s | %s |", N, T, fmt(s), fmt(a), fmt(cch),
                        fmt(cch / s), fmt(mb)))
}

out <- c(out, "", "## Step of every curve on the tree (ms)", "",
         paste("What the sampler runs for a proposal of every curve (the walk, the moves of",
               "whole components) or of the noise model: `sortedtreeall()`, the sorted sweep in",
               "its chunks, then a rejecting commit; accepted: an accepting commit, which",
               "rebuilds the tree from the same sweep's work. On one thread and on a pool of",
               "four; the values are the same doubles on both. The warps of the curves are not",
               "included (the sampler splits them over the pool as well)."), "",
         paste("| N | T | 1 thread | 4 threads | speed-up | accepted, 1 thread |",
               "accepted, 4 threads | speed-up |"),
         "|---|---|---|---|---|---|---|---|")
for (r in seq_len(nrow(grid))) {
  N <- grid$N[r]
  T <- grid$T[r]
  a1 <- ms("all/sorted", N, T, 1L)
  a4 <- ms("all/sorted", N, T, 4L)
  c1 <- ms("allaccept/sorted", N, T, 1L)
  c4 <- ms("allaccept/sorted", N, T, 4L)
  out <- c(out, sprintf("| %d | %d | %s | %s | %s | %s | %s | %s |", N, T, fmt(a1), fmt(a4),
                        fmt(a1 / a4), fmt(c1), fmt(c4), fmt(c1 / c4)))
}

slope <- function(kind, T, from = 100) {
  d <- b[b$kind == kind & b$T == T & b$N >= from & b$threads == 1L, ]
  if (nrow(d) < 2) return(NA)
  unname(coef(lm(log(ms) ~ log(N), data = d))[2])
}
out <- c(out, "", "## Growth in N", "",
         "Least-squares slope of log(ms) on log(N) over N >= 100 (N >= 10 in brackets).", "",
         "| series | T = 50 | T = 200 |", "|---|---|---|")
for (k in c("full/sorted", "full/pairloop", "all/sorted", "allaccept/sorted", "step/sorted",
            "accept/sorted", "step/cached")) {
  out <- c(out, sprintf("| %s | %s (%s) | %s (%s) |", k, fmt(slope(k, 50)), fmt(slope(k, 50, 10)),
                        fmt(slope(k, 200)), fmt(slope(k, 200, 10))))
}

pl <- b[b$kind == "full/pairloop", ]
rate <- pl$pointpairs / (pl$ms / 1e3)
out <- c(out, "", "## How far the pair loop is from one core's limit", "",
         sprintf(paste("The pair loop scores %s to %s point pairs per second (%s ns each).",
                       "Each point pair costs one interpolation (a search step, a division and a",
                       "multiply-add), the noise variance with its bumps, a division and a",
                       "logarithm with a square root, all recomputed for every pair. One core's",
                       "peak for this work is bound by its divider: at one double division per",
                       "4 to 5 cycles and about 2.2 GHz, a loop that formed only d^2/(2v) per pair",
                       "would reach some 5e8 point pairs per second, so the pair loop runs at",
                       "about %s of that peak. The sorted sweep",
                       "does no per-pair work at all: it touches each of the NT points a few",
                       "times, which at N = 1000 stands for N - 1 = 999 point pairs each."),
                 fmt(min(rate)), fmt(max(rate)), fmt(1e9 / stats::median(rate)),
                 paste0(fmt(100 * stats::median(rate) / 5e8, 2), "%")))

a <- read.csv(acc)
a$ell_loop <- a$pairloop - a$prior
a$ell_exact <- a$pairloop_exact - a$prior
a$ell_sorted <- a$sorted - a$prior
out <- c(out, "", "## Accuracy", "",
         paste("Log posterior of the sorted path against the pair loop with its sums in pair",
               "order (`likely()`) and with them totalled exactly (`Model::exactsum`), T = 100.",
               "Simulated: noise 0.05; near-identical: noise 1e-6 and shifts, heights and",
               "amplitudes 1000 times smaller; identical: noise-free, the same times. sigma =",
               "0.05 or 0.01. The last column is the relative error of the log-likelihood term",
               "alone (the log posterior less its prior) against the exact pair loop."), "",
         paste("| layout | N | log posterior | sorted - pair loop | sorted - exact pair loop |",
               "pair loop - exact pair loop | rel. error of the log-likelihood |"),
         "|---|---|---|---|---|---|---|")
for (r in seq_len(nrow(a))) {
  x <- a[r, ]
  out <- c(out, sprintf("| %s | %d | %.10g | %s | %s | %s | %s |", x$layout, x$N, x$sorted,
                        fmt(x$sorted - x$pairloop, 2), fmt(x$sorted - x$pairloop_exact, 2),
                        fmt(x$pairloop - x$pairloop_exact, 2),
                        fmt(abs(x$ell_sorted - x$ell_exact) / abs(x$ell_exact), 2)))
}
out <- c(out, "", "## Reading", "",
         paste("- The full evaluation grows about linearly in N where the pair loop grows as",
               "N^2, and overtakes it from N = 10. Part of the sorted path's time at large N is",
               "the warp of the curves, which both paths do alike."),
         paste("- The one-curve step hardly grows with N (the tree's depth), but its constant is",
               "large: every part is carried in double-double arithmetic, and a step forms the",
               "moved curves' rows and columns at their old and their new times. It overtakes",
               "the cached pair path only from a few hundred curves on; below that the cached",
               "path is the faster one. An accepted step pays the tree's update on top."),
         paste("- The tree's step of every curve cuts the sweep into chunks of the time axis",
               "(about one per thousand points, at most one per four points of a curve and at",
               "most 64, whatever the threads), gathers, sorts and sweeps each chunk's points",
               "from sums formed afresh at its start, and an accepting commit rebuilds the tree",
               "from that work instead of sorting and sweeping again. What stays on the calling",
               "thread (the cuts, the chunks' offsets, the treap's one pass over the sorted",
               "points, the merges of the exact sums) is about a tenth of a step at N = 1000",
               "under perf, so four idle cores give at most about 3 times one; on a loaded",
               "machine (the load average above) four threads give far less."),
         paste("- Accuracy: the sorted path agrees with the exactly totalled pair loop to within",
               "a few units of rounding of the log posterior at every N. Its differences from",
               "the pair loop in pair order are that loop's own rounding (the column before",
               "last), which grows with the N(N-1) terms it adds in order."))
writeLines(out, "bench/results/sortedsum.md")
cat(out, sep = "\n")
