# Makes man/figures/README-registration.png, the picture of the README's
# worked example. Run from the package root with bexolt installed:
#   Rscript data-raw/readme-figure.R
library(bexolt)

fit <- bexolt(bexolt_curves,
  ncomp = 2, nbump = 1, niter = 10000, nburn = 5000,
  chains = 4, seed = 2024
)
png("man/figures/README-registration.png", width = 1500, height = 520, res = 110)
plot(fit)
invisible(dev.off())
