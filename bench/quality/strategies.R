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

# Every strategy runs its 4 chains in 4 processes of one thread each, so that
# a few fits can run side by side on one machine.
bexolt_strategies <- list(
  # bexolt() with raw values compared (amplitude = "none", the default up to
  # 2027-01): every observation counted once (weight "curve"), the
  # exploration seeded by pre-aligned starts.
  list(name = "default", args = list(amplitude = "none", niter = 4000, nburn = 2000, chains = 4,
    cores = 4, threads = 1)),
  # The default with an offset per curve integrated out of every pair's
  # comparison (amplitude = "offset").
  list(name = "offset", args = list(amplitude = "offset", niter = 4000, nburn = 2000,
    chains = 4, cores = 4, threads = 1)),
  # Two components, with and without the offsets (for the real sets, where
  # the default fits one).
  list(name = "default_k2", args = list(ncomp = 2L, amplitude = "none", niter = 4000,
    nburn = 2000, chains = 4, cores = 4, threads = 1)),
  # An offset and a log scale per curve, sampled (amplitude = "scale"), at
  # the same length; the offsets again with the joint curve steps (on by
  # default from 30 curves since 2027-01, after the rows of "offset" were
  # made); and the scales at bexolt()'s own default lengths.
  list(name = "scale", args = list(amplitude = "scale", niter = 4000, nburn = 2000,
    chains = 4, cores = 4, threads = 1)),
  list(name = "offset_steps", args = list(amplitude = "offset", niter = 4000, nburn = 2000,
    chains = 4, cores = 4, threads = 1)),
  list(name = "scale_shipped", args = list(amplitude = "scale", chains = 4, cores = 4,
    threads = 1)),
  # The scales at the default lengths with the joint curve steps on for every
  # set, below 30 curves too (`curvesteps`: run.R sets the default of the
  # model size), each curve's block holding its offset and log scale.
  list(name = "scale_steps", curvesteps = TRUE, args = list(amplitude = "scale", chains = 4,
    cores = 4, threads = 1)),
  list(name = "offset_k2", args = list(ncomp = 2L, amplitude = "offset", niter = 4000,
    nburn = 2000, chains = 4, cores = 4, threads = 1)),
  # The model as it stands (weight "pair") with the exploration of bexolt 0.1.0.
  list(name = "pair", args = list(weight = "pair", explore = list(align = FALSE),
    niter = 4000, nburn = 2000, chains = 4, cores = 4, threads = 1)),
  # Weight "curve" without the pre-aligned starts: what the start adds.
  list(name = "curve_noalign", args = list(weight = "curve", explore = list(align = FALSE),
    niter = 4000, nburn = 2000, chains = 4, cores = 4, threads = 1)),
  # Weight "pair" with the pre-aligned starts: what the weight adds.
  list(name = "pair_align", args = list(weight = "pair", niter = 4000, nburn = 2000,
    chains = 4, cores = 4, threads = 1))
)
