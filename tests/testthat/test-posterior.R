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

# With an offset and a log scale per curve and next to no weight on the
# likelihood, the posterior of the height terms is their prior: each free
# offset N(0, value range^2), each free log scale N(0, 0.5^2) (their bounds
# lie 10 and 8 sds out). The joint curve steps, which move them with the
# curve's shift and amplitudes, must keep it, as the single-site steps do.
test_that("the joint curve steps keep the height terms' prior", {
  set.seed(3)
  args <- fp_random_call(4L, 10L, 1L, 0L, niter = 20000L, nsweep = 1L, nburn = 2000L)
  yr <- diff(range(args$yobs))
  for (curvestep in c(FALSE, TRUE)) {
    set.seed(4)
    run <- rc_run(args, list(amplitude = 2L, weight = 1e-8, curvestep = curvestep,
      exactsum = TRUE, progress = 0L))$res
    for (i in 1:3) {
      for (term in c("offset", "logscale")) {
        x <- run[[term]][, i]
        sd <- if (term == "offset") yr else 0.5
        D <- suppressWarnings(stats::ks.test(x, "pnorm", 0, sd)$statistic)
        tol <- 2 / sqrt(posterior::ess_bulk(x)) + 0.01
        expect_lt(D, tol, label = sprintf("curvestep %s, %s[%d]: D", curvestep, term, i))
      }
    }
  }
})
