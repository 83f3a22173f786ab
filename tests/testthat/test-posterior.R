# A short run of the posterior check of tools/posterior-check.R: constant
# curves carry no warp information, so the sampled marginals must follow
# the priors (and sigma its one-dimensional posterior). `make
# posterior-check` runs the long version with a fixed tolerance.

test_that("sampled marginals follow the exact posterior of constant curves", {
  path <- test_path("..", "..", "tools", "posterior-check.R")
  if (!file.exists(path)) skip("tools/posterior-check.R is not part of the built package")
  pc <- new.env()
  sys.source(path, pc)
  base <- utils::modifyList(pc$default_options(), list(chains = 2, niter = 6000, nsweep = 5))
  # As the library runs by default, and with the joint curve steps.
  for (curvestep in 0:1) for (K in 1:2) {
    opt <- utils::modifyList(base, list(curvestep = curvestep))
    res <- pc$check_k(K, opt)
    # About the 0.1% point of the distance for that many independent draws
    # (the draws are autocorrelated; ess estimates how many they are worth),
    # plus 0.01 for the bias that the normal table's lookup gives the
    # proposal densities, about 0.007 for the newest component's ends and
    # centre.
    tol <- 2 / sqrt(res$ess) + 0.01
    for (i in seq_len(nrow(res))) {
      expect_lt(res$D[i], tol[i],
        label = sprintf("curvestep %d, K = %d, %s: D", curvestep, K, res$marginal[i]))
    }
  }
})
