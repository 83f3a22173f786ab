# Makes data/bexolt_fit.rda, the example fit of the help pages: bexolt() on
# bexolt_curves with one warp component, the model that made the curves, with
# the default weight, exploration, sampler moves and lengths, which pass the
# convergence checks.
# Run from the package root with bexolt installed:
#   Rscript data-raw/bexolt_fit.R
library(bexolt)

bexolt_fit <- bexolt(bexolt_curves, ncomp = 1, chains = 4, cores = 4, seed = 2024)
print(bexolt_fit)
save(bexolt_fit, file = "data/bexolt_fit.rda", compress = "xz")
