# Run with MODE=base (R_LIBS at an install of revision 7c9b842), MODE=plain or MODE=sums.
# base (7c9b842) against this branch, plain settings (weight N/2, shift scales adapting, the prior
# a product and the pair sums in order), and this branch with the sums options.
suppressMessages(library(bexolt))
source("/work/wt-scale/bench/sim.R")
mode <- Sys.getenv("MODE")
for (N in c(100L, 200L, 500L)) for (th in c(1L, 4L)) {
  set.seed(N)
  ni <- if (N >= 500) 2L else if (N >= 200) 6L else 20L
  a <- sim_args(N, 100L, 1L, 0L, niter = ni, nburn = ni)
  a$tobs <- 6.7 * a$tobs
  extra <- list(path = 1L, lposts = numeric(ni + 1), weight = N / 2, threads = th, progress = 0L,
                adaptshift = 1L)
  if (mode != "base") { extra$logprior <- as.integer(mode == "sums"); extra$exactsum <- as.integer(mode == "sums") }
  set.seed(1)
  out <- NULL; tt <- numeric(2); for (r in 1:2) tt[r] <- system.time(capture.output(out <- do.call(.C, c(list(bexolt:::C_interfaceoptRC), a, extra))))[["elapsed"]]; t <- min(tt)
  cat(sprintf("%s N %d threads %d: %.1f ms/sweep lp1 %.10g\n", mode, N, th, t / ni * 1000, out$lposts[ni + 1]))
}
