# Makes data/bexolt_curves.rda, the example curves of the package: six curves
# of 40 points on [0, 1] made by simulate_curves() from a two-peak template
# with known shifts and one warp component, plus noise of sd 0.04.
# Run from the package root with bexolt installed:
#   Rscript data-raw/bexolt_curves.R
library(bexolt)

set.seed(20240611)
bexolt_curves <- simulate_curves(
  ncurve = 6, npoint = 40,
  shift = c(-0.06, 0.03, -0.02, 0.05, 0.015, -0.015),
  centre = 0.5, left = 0.2, right = 0.8,
  amp = c(0.45, -0.4, 0.2, -0.25, 0.3, -0.3),
  sigma = 0.04
)
save(bexolt_curves, file = "data/bexolt_curves.rda", compress = "xz")
