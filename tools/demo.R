# Fits the bundled example curves with one warp component, the model that made
# them, long enough for the chains to mix, and writes a short
# report (PNG pictures and a summary text) into the folder named on the
# command line:  Rscript tools/demo.R report
library(bexolt)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[1] else "report"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

cores <- max(1L, min(4L, parallelly::availableCores(), na.rm = TRUE))
cat(sprintf("Fitting bexolt_curves (6 curves x 40 points), K = 1, 4 chains on %d cores...\n", cores))
started <- proc.time()[["elapsed"]]
fit <- bexolt(bexolt_curves, ncomp = 1, chains = 4, cores = cores, seed = 2024)
elapsed <- proc.time()[["elapsed"]] - started

png_file <- function(name, width, height) {
  path <- file.path(out, name)
  grDevices::png(path, width = width, height = height, res = 110)
  path
}

files <- character(0)

files <- c(files, png_file("registration.png", 1500, 520))
plot(fit)
invisible(grDevices::dev.off())

files <- c(files, png_file("chains.png", 1500, 900))
plot(fit, which = c("trace", "density"), pars = c("c[1]", "shift[1]", "sigma"))
invisible(grDevices::dev.off())

# Fitted warps against the warps that made the data.
files <- c(files, png_file("warps-vs-truth.png", 900, 650))
w <- warp_functions(fit, grid = bexolt_curves$time[, 1])
col <- grDevices::hcl.colors(6, "Dark 3")
truth <- bexolt_curves$warped - bexolt_curves$time
graphics::matplot(w$grid, w$mean - w$grid,
  type = "l", lty = 1, lwd = 2, col = col,
  xlab = "time", ylab = "warped time - time",
  main = "Posterior mean warps (solid) and true warps (dashed)"
)
graphics::matlines(bexolt_curves$time[, 1], truth, lty = 2, col = col)
invisible(grDevices::dev.off())

# Summary text, with the true values of the component that made the data.
s <- summary(fit)
tr <- bexolt_curves$truth
names_true <- c("c[1]", "l[1]", "r[1]", sprintf("a[1,%d]", 1:6), sprintf("shift[%d]", 1:6))
values_true <- c(tr$centre, tr$left, tr$right, tr$amp[1, ], tr$shift)
cmp <- data.frame(
  truth = values_true,
  mean = s$table[names_true, "mean"],
  lower = s$table[names_true, "q5"],
  upper = s$table[names_true, "q95"],
  row.names = names_true
)
cmp$inside <- cmp$truth >= cmp$lower & cmp$truth <= cmp$upper
names(cmp)[3:4] <- c("5%", "95%")

txt <- file.path(out, "summary.txt")
sink(txt)
cat(sprintf(
  "bexolt demo: the bundled curves fitted with %d warp component%s\n",
  fit$ncomp, if (fit$ncomp == 1L) "" else "s"
))
cat(sprintf("run time %.1f s on %d cores\n\n", elapsed, cores))
print(fit)
cat("\n")
print(s)
cat("\nThe data were made with one warp component (component 1 here) and these shifts:\n")
print(format(cmp, digits = 3), quote = FALSE)
cat(sprintf(
  "\n%d of %d true values lie inside their 90%% intervals.\n",
  sum(cmp$inside), nrow(cmp)
))
sink()
files <- c(files, txt)

cat(sprintf("Done in %.1f s. Report written to %s/:\n", elapsed, normalizePath(out)))
cat(paste0("  ", files, "\n"), sep = "")
