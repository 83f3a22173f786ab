# Fits the default strategy on the quality benchmark's data sets and keeps
# every fit (with its data) in bench/quality/mode-fits/ for mode.R.
suppressPackageStartupMessages(library(bexolt))
ns <- asNamespace("bexolt")
defs <- function(file) {
  ex <- parse(file)
  keep <- vapply(ex, function(e) is.call(e) && identical(e[[1]], as.name("<-")) &&
    is.call(e[[3]]) && identical(e[[3]][[1]], as.name("function")), logical(1))
  for (e in ex[keep]) eval(e, globalenv())
}
defs("bench/quality/reach.R")
niter <- 3000L
configs <- expand.grid(N = c(10L, 30L), T = c(50L, 100L), K = 1:2)
tasks <- list()
for (i in seq_len(nrow(configs))) for (seed in 1:5) tasks[[length(tasks) + 1]] <- c(as.list(configs[i, ]), seed = seed)
cost <- vapply(tasks, function(t) t$N^1.6 * t$T * t$K, numeric(1))
tasks <- tasks[order(cost, decreasing = TRUE)]
dir <- "bench/quality/mode-fits"
invisible(parallel::mclapply(tasks, function(task) {
  file <- file.path(dir, sprintf("N%d-T%d-K%d-s%d.rds", task$N, task$T, task$K, task$seed))
  if (file.exists(file)) return(NULL)
  sim <- simulate_set(task$N, task$T, task$K, task$seed)
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(bexolt(sim, ncomp = task$K, chains = 4, cores = 1, seed = task$seed,
    niter = niter, nburn = niter / 2, explore = list(chains = 8L)))
  saveRDS(list(task = task, sim = sim, fit = fit, seconds = proc.time()[["elapsed"]] - t0), file)
  NULL
}, mc.cores = 14, mc.preschedule = FALSE))
