# Makes man/figures/README-registration.png, the picture of the README's
# worked example, from the README's own code: the fit below is the README's,
# and tests/testthat/test-docs.R checks that the two stay the same. Run from
# the package root with bexolt installed:
#   Rscript data-raw/readme-figure.R
library(bexolt)

fit <- bexolt(bexolt_curves, ncomp = 1, chains = 4, seed = 2024)
png("man/figures/README-registration.png", width = 1500, height = 520, res = 110)
plot(fit)
invisible(dev.off())
