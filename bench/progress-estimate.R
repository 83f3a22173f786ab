# How well the plain progress lines of a script foretell a fit's run time:
# for the README's two fits, ncomp = 5 and an ncomp = "auto" search on
# bexolt_curves, the expected time each line states against the time the
# fit took. Target: every progress line within 1.5x of the measured time
# (the announcement before the first line is the cost model's guess).
#   Rscript bench/progress-estimate.R [case ...]   (after the package is installed)
# Cases: readme1, readme2, ncomp5, auto (all by default); each appends its
# row to bench/results/progress-estimate.csv, and the table of all rows is
# written to bench/results/progress-estimate.md. Cases may run as separate
# processes at once.
suppressPackageStartupMessages(library(bexolt))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(if (length(script)) script else "bench/progress-estimate.R"))
cores <- as.integer(Sys.getenv("BEXOLT_BENCH_CORES", "3"))
options(mc.cores = cores, bexolt.plain_after = 0)
cases <- list(
  readme1 = quote(bexolt(bexolt_curves, ncomp = 1, chains = 4, seed = 2024)),
  readme2 = quote(bexolt(bexolt_curves, ncomp = 2, chains = 4, seed = 2024)),
  ncomp5 = quote(bexolt(bexolt_curves, ncomp = 5, seed = 2024)),
  auto = quote(bexolt(bexolt_curves, ncomp = "auto", seed = 2024))
)
which <- commandArgs(TRUE)
if (!length(which)) which <- names(cases)

# Seconds from a duration as format_seconds() writes it.
seconds_of <- function(x) {
  n <- as.numeric(sub(" .*", "", x))
  unit <- sub(".* ", "", x)
  n * c(s = 1, min = 60, h = 3600)[[unit]]
}

csv <- file.path(here, "results", "progress-estimate.csv")
for (nm in which) {
  lines <- data.frame(at = numeric(0), total = numeric(0))
  announced <- NA_real_
  start <- Sys.time()
  fit <- withCallingHandlers(eval(cases[[nm]]),
    message = function(m) {
      text <- conditionMessage(m)
      at <- as.numeric(difftime(Sys.time(), start, units = "secs"))
      if (grepl("expected to take about", text)) {
        announced <<- seconds_of(sub(".*expected to take about ([0-9.]+ (s|min|h)).*", "\\1", text))
      }
      if (grepl("in all,", text)) {
        total <- seconds_of(sub(".*about ([0-9.]+ (s|min|h)) in all.*", "\\1", text))
        lines[nrow(lines) + 1L, ] <<- c(at, total)
      }
      invokeRestart("muffleMessage")
    },
    warning = function(w) invokeRestart("muffleWarning")
  )
  took <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  ratio <- lines$total / took
  worst <- if (nrow(lines)) ratio[which.max(abs(log(ratio)))] else NA_real_
  row <- data.frame(
    case = nm, call = deparse(cases[[nm]]), ncomp = fit$ncomp, cores = cores,
    seconds = round(took, 1), announced = announced,
    announced_ratio = round(announced / took, 2), lines = nrow(lines),
    first_line_at = if (nrow(lines)) round(lines$at[1], 1) else NA,
    first_ratio = if (nrow(lines)) round(ratio[1], 2) else NA,
    worst_ratio = round(worst, 2), within_1.5 = nrow(lines) > 0 && all(ratio <= 1.5 & ratio >= 1 / 1.5)
  )
  print(row)
  utils::write.table(row, csv, sep = ",", row.names = FALSE, append = file.exists(csv),
    col.names = !file.exists(csv), qmethod = "double")
}

rows <- utils::read.csv(csv)
rows <- rows[!duplicated(rows$case, fromLast = TRUE), ]
md <- c(
  "# Expected time of the progress lines against the measured time",
  "",
  sprintf(
    "Measured on %s (%d cores visible), %s; `options(mc.cores = %d)`, plain progress lines of a script.",
    Sys.info()[["nodename"]], parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M"), cores
  ),
  "Ratio: the expected time in all that a line states over the time the fit took.",
  sprintf("Load average when the table was written: %s.",
    paste(utils::head(strsplit(readLines("/proc/loadavg"), " ")[[1]], 3), collapse = ", ")),
  "",
  "| call | K fitted | seconds | announced (ratio) | progress lines | first line at s (ratio) | worst line ratio | all lines within 1.5x |",
  "| --- | --- | --- | --- | --- | --- | --- | --- |",
  sprintf("| `%s` | %d | %.1f | %.0f s (%.2f) | %d | %s (%s) | %s | %s |",
    rows$call, rows$ncomp, rows$seconds, rows$announced, rows$announced_ratio, rows$lines,
    rows$first_line_at, rows$first_ratio, rows$worst_ratio, ifelse(rows$within_1.5, "yes", "no"))
)
writeLines(md, file.path(here, "results", "progress-estimate.md"))
