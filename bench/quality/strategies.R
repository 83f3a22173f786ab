# bexolt strategies of the side-by-side benchmark (sourced by run.R).
#
# Each entry is a named configuration: `args` are passed to bexolt() as they
# are, after the data (y, time), `seed` and `cores = 1`. Leave `ncomp` out to
# fit as many components as the simulated data set has (K), and one for the
# growth curves; give it to fix it. An argument that bexolt() does not have
# (yet) makes the strategy a recorded skip, not a failure, so entries for
# arguments still being written can be listed here before they exist.
# Select entries with  Rscript bench/quality/run.R strategies=default,plain
#
# Add a strategy by adding an entry, e.g.
#   list(name = "curve_weight", args = list(weight = "curve", niter = 4000,
#     nburn = 2000, chains = 4)),
#   list(name = "prealign", args = list(start = "prealign", niter = 4000,
#     nburn = 2000, chains = 4)),

bexolt_strategies <- list(
  list(name = "default", args = list(niter = 4000, nburn = 2000, chains = 4)),
  list(name = "plain", args = list(niter = 4000, nburn = 2000, chains = 4, explore = FALSE)),
  list(name = "curve_weight", args = list(weight = "curve", niter = 4000, nburn = 2000, chains = 4))
)
