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

# An entry may also carry `options`, R options set for its fits only, e.g.
#   list(name = "wide", options = list(bexolt.shiftbound = 0.35), args = ...).
#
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
  # The offsets at longer runs than 4000/2000: the length bexolt() gives a
  # fit from `long_run_curves` curves on (8000/4000) and one between.
  list(name = "offset_8000", args = list(amplitude = "offset", niter = 8000, nburn = 4000,
    chains = 4, cores = 4, threads = 1)),
  list(name = "offset_6000", args = list(amplitude = "offset", niter = 6000, nburn = 3000,
    chains = 4, cores = 4, threads = 1)),
  # offset_steps with the shifts bounded at 0.35 of the time range instead
  # of a quarter (options(bexolt.shiftbound)).
  list(name = "offset_bound35", options = list(bexolt.shiftbound = 0.35),
    args = list(amplitude = "offset", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
  # offset_steps with the moves of each side of a component (and the
  # relocation), which keep every curve's displacement height, also for one
  # component (comp_moves() gives them from two).
  list(name = "offset_sides", internals = list(comp_moves = function(K) if (K >= 3L) 4L else 2L),
    args = list(amplitude = "offset", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
  list(name = "offset_sides3", internals = list(comp_moves = function(K) if (K >= 3L) 4L else 3L),
    args = list(amplitude = "offset", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
  # offset_sides with the joint curve steps also below 30 curves.
  list(name = "offset_sides_cs", internals = list(
    comp_moves = function(K) if (K >= 3L) 4L else 2L, curve_steps = function(N) TRUE),
    args = list(amplitude = "offset", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
  # offset_sides_cs with the shifts bounded at 0.35 of the time range.
  list(name = "offset_sides_cs_b35", options = list(bexolt.shiftbound = 0.35),
    internals = list(comp_moves = function(K) if (K >= 3L) 4L else 2L,
      curve_steps = function(N) TRUE),
    args = list(amplitude = "offset", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
  # offset_steps with the joint curve steps also below 30 curves and the
  # shifts bounded at 0.35 of the time range, without the moves of each side.
  list(name = "offset_cs_b35", options = list(bexolt.shiftbound = 0.35),
    internals = list(curve_steps = function(N) TRUE),
    args = list(amplitude = "offset", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
  # The offsets at bexolt()'s own lengths (4000/2000 below 30 curves and
  # 8000/4000 from 30 since 2027-01; below 40 before).
  list(name = "offset_shipped", args = list(amplitude = "offset", chains = 4, cores = 4,
    threads = 1)),
  list(name = "offset_k2", args = list(ncomp = 2L, amplitude = "offset", niter = 4000,
    nburn = 2000, chains = 4, cores = 4, threads = 1)),
  # The scales at 4000/2000 under the defaults of 2027-01-03 (sides, curve
  # steps, bound 0.35), which `scale` ran before; then the offsets and the
  # scales at 4000/2000 with the joint step on each component's centre, ends
  # and amplitude level (comp_joint()).
  list(name = "offset_joint", internals = list(comp_joint = function(N, K) TRUE),
    args = list(amplitude = "offset", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
  list(name = "scale_defaults", args = list(amplitude = "scale", niter = 4000, nburn = 2000,
    chains = 4, cores = 4, threads = 1)),
  list(name = "scale_joint", internals = list(comp_joint = function(N, K) TRUE),
    args = list(amplitude = "scale", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
  # The scales with the slides of each component's centre with one end
  # (comp_moves() 4, also for one component): on pinchraw the slowest
  # direction of scale_defaults moves the centre with the right end.
  list(name = "scale_slides", internals = list(comp_moves = function(K) 4L),
    args = list(amplitude = "scale", niter = 4000, nburn = 2000, chains = 4, cores = 4,
      threads = 1)),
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
