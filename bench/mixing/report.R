# Writes the table of today's defaults at the head of bench/mixing/results.md
# from the runs that bench/mixing/run.R recorded in results*.csv: per set and
# seed the last run of the strategy `after`. The hand-written sections from
# "Why the defaults are what they are" on are kept as they are.
#   Rscript bench/mixing/report.R          (from the repository root)
here <- "bench/mixing"
source("bench/notes.R")
files <- list.files(here, pattern = "^results.*\\.csv$", full.names = TRUE)
if (!length(files)) stop("no runs recorded: run bench/mixing/run.R first", call. = FALSE)
d <- do.call(rbind, lapply(files, utils::read.csv, stringsAsFactors = FALSE))
d <- d[d$strategy == "after", ]
if (!nrow(d)) stop("no run of the strategy `after` in ", paste(files, collapse = ", "), call. = FALSE)
d <- d[!duplicated(d[c("set", "seed")], fromLast = TRUE), ]
d <- d[order(d$K, d$N, d$set, d$seed), ]

f <- function(x, fmt) ifelse(is.na(x), "-", sprintf(fmt, x))
rows <- sprintf("| %s | %d | %d | %d | %s | %s | %s | %s | %s | %s |",
  d$set, d$K, d$N, d$seed, f(d$min_ess, "%.0f"), f(d$max_rhat, "%.3f"),
  ifelse(d$warned, "no", "yes"), f(d$cover, "%.3f"),
  ifelse(is.na(d$rmse), f(d$peak_sd, "%.3f"), f(d$rmse, "%.4f")), f(d$seconds, "%.0f"))

out <- file.path(here, "results.md")
md <- c(
  "# Mixing benchmark: results",
  "",
  "## Today's defaults",
  "",
  paste0("Made by `bench/mixing/run.R` (strategy `after`; see README.md there) and ",
    "`bench/mixing/report.R` on ", format(Sys.Date()), ": per set and seed the last run. ",
    "`smallest ESS`: the smallest bulk or tail effective sample size over the model's ",
    "parameters; `passed`: the fit passed every convergence check (no warning); coverage of ",
    "the true shifts and amplitudes by 90% intervals and the warp RMSE where the truth is ",
    "known, for the girls the sd of the age of peak velocity; seconds of wall clock, rough on ",
    "a shared machine."),
  "",
  paste("| set | K | N | seed | smallest ESS | max R-hat | passed | coverage 90% |",
    "warp RMSE (girls: peak-age sd) | seconds |"),
  "|---|---|---|---|---|---|---|---|---|---|",
  rows,
  "",
  kept_notes(out, "## Why the defaults are what they are")
)
writeLines(md, out)
cat(md, sep = "\n")
