# Tables of the real-set benchmark: bexolt's default fits (K = 1, amplitude
# "none" and "offset") next to fdasrvf, fda and no registration on fdasrvf's
# simu_data and toy_data, fda's gait (hip registered, knee landmark carried)
# and pinchraw, and the Berkeley girls and boys.
#
# Reads the rows that run.R merged into bench/quality/results.csv and the
# fits it kept in bench/quality/out/fits/ (one .rds per set and strategy),
# and writes bench/quality/realsets.csv (one row per bexolt fit: the
# convergence checks and what keeps a fit from passing them) and the tables
# of bench/quality/realsets.md, whose notes from the section "Diagnosis" on
# are kept as they are. Run the fits first, from the repository root:
#   Rscript bench/quality/run.R cells=real methods=none,fdasrvf,fda,bexolt \
#     strategies=default,offset cores=2
#   Rscript bench/quality/realsets.R [strategies=default,offset,default_k2,offset_k2]

suppressPackageStartupMessages(library(bexolt))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(normalizePath(script)) else "bench/quality"
source(file.path(here, "../notes.R"))

opt <- list(strategies = "default,offset,default_k2,offset_k2")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) stop("unknown argument '", a, "'", call. = FALSE)
  opt[[kv[1]]] <- kv[2]
}
strategies <- strsplit(opt$strategies, ",")[[1]]
sets <- c("simu", "toy", "gait", "pinch", "girls", "boys")
set_label <- c(simu = "fdasrvf simu_data", toy = "fdasrvf toy_data",
  gait = "fda gait (hip; knee landmark)", pinch = "fda pinchraw", girls = "Berkeley girls",
  boys = "Berkeley boys")
landmark_label <- c(simu = "each curve's maximum", toy = "each curve's maximum",
  gait = "time of the knee's maximum", pinch = "each curve's maximum",
  girls = "age of peak velocity after 8", boys = "age of peak velocity after 8")

res <- utils::read.csv(file.path(here, "results.csv"), stringsAsFactors = FALSE)
res <- res[res$set %in% sets & res$status == "ok", ]
res$label <- ifelse(res$method == "bexolt", paste0("bexolt/", res$strategy), res$method)
cols <- c("none", "fdasrvf", "fda", paste0("bexolt/", strategies))
cols <- cols[cols %in% res$label]

fmt <- function(x, d = 3) ifelse(is.na(x), "-", formatC(x, format = "f", digits = d))
cell <- function(s, l, col, d = 3) {
  x <- res[res$set == s & res$label == l, col]
  if (length(x)) fmt(x[1], d) else "-"
}

quality <- character(0)
for (s in sets) {
  measures <- c(if (s == "simu") "rmse", "peak_sd", "peak_mad", "varratio", "seconds")
  for (m in measures) {
    name <- switch(m, rmse = "warp RMSE (time units of [-3, 3])", peak_sd = "landmark sd",
      peak_mad = "landmark MAD", varratio = "variance ratio", seconds = "seconds")
    quality <- c(quality, sprintf("| %s | %s | %s |", set_label[[s]], name,
      paste(vapply(cols, function(l) cell(s, l, m, if (m == "seconds") 1 else 4), ""),
        collapse = " | ")))
  }
}

# One row per bexolt fit: the checks, and the evidence on why a fit fails.
fit_row <- function(s, strategy) {
  file <- file.path(here, "out", "fits", sprintf("%s-%s.rds", s, strategy))
  if (!file.exists(file)) return(NULL)
  kept <- readRDS(file)
  fit <- kept$fit
  cv <- convergence(fit)
  ess <- pmin(cv$ess_bulk, cv$ess_tail)
  rh <- sort(cv$rhat[is.finite(cv$rhat)], decreasing = TRUE)
  arr <- as.array(fit)
  sig <- apply(arr[, , "sigma", drop = FALSE], 2, mean)
  worst <- names(rh)[1]
  by_chain <- apply(arr[, , worst, drop = FALSE], 2, mean)
  sd_in <- sqrt(mean(apply(arr[, , worst, drop = FALSE], 2, stats::var)))
  short_warn <- function(w) sub("^(.{0,90}).*$", "\\1", gsub("[\r\n|]", " ", w))
  data.frame(
    set = s, strategy = strategy, ncomp = fit$ncomp, seconds = kept$row$seconds,
    ok = cv$ok, rhat_max = rh[1], rhat_par = worst,
    rhat_next = paste(sprintf("%s %.3f", names(rh)[2:4], rh[2:4]), collapse = "; "),
    n_rhat_high = sum(rh > 1.01), ess_min = min(ess, na.rm = TRUE),
    ess_par = names(ess)[which.min(ess)], ess_need = cv$ess_min,
    groups = paste(cv$chain_group, collapse = ""), mode_spread = cv$mode_spread,
    chain_best = paste(sprintf("%.1f", cv$chain_best), collapse = " "),
    separation = unname(cv$separation), separation_par = names(cv$separation),
    drift = cv$drift, worst_by_chain = paste(sprintf("%.4g", by_chain), collapse = " "),
    worst_sd_within = sd_in, sigma_by_chain = paste(sprintf("%.4g", sig), collapse = " "),
    warnings = length(kept$warnings),
    warning_text = if (length(kept$warnings)) paste(short_warn(kept$warnings), collapse = " / ") else "",
    stringsAsFactors = FALSE
  )
}

rows <- list()
for (s in sets) for (st in strategies) rows[[length(rows) + 1L]] <- fit_row(s, st)
conv <- do.call(rbind, rows)
# The rows of fits not kept here (made on another day or machine) stay; a
# fit kept here replaces its set and strategy's row.
csv_file <- file.path(here, "realsets.csv")
if (file.exists(csv_file)) {
  old <- utils::read.csv(csv_file, stringsAsFactors = FALSE)
  if (!is.null(conv)) old <- old[!paste(old$set, old$strategy) %in% paste(conv$set, conv$strategy), ]
  conv <- rbind(old, conv)
  conv <- conv[order(match(conv$set, sets), conv$ncomp, match(conv$strategy, strategies)), ]
}
utils::write.csv(conv, csv_file, row.names = FALSE)

conv_lines <- sprintf("| %s | %s | %d | %s | %s (%s) | %d | %.0f (%s; need %d) | %s | %.1f | %.1f | %d |",
  conv$set, conv$strategy, conv$ncomp, if (length(conv$ok)) ifelse(conv$ok, "yes", "**no**") else "",
  fmt(conv$rhat_max), conv$rhat_par, conv$n_rhat_high, conv$ess_min, conv$ess_par, conv$ess_need,
  conv$groups, conv$mode_spread, conv$seconds, conv$warnings)

md_file <- file.path(here, "realsets.md")
md <- c(
  "# Real curve sets: bexolt's default fits next to fdasrvf, fda and none",
  "",
  sprintf(paste("Made by bench/quality/run.R (`cells=real`) and bench/quality/realsets.R;",
    "tables written %s, R %s, bexolt %s. One run per cell on a shared machine (`nice`, two",
    "fits at a time, each with 4 chains in 4 processes of one thread), so seconds are",
    "indicative. bexolt: `niter = 4000`, `nburn = 2000`, 4 chains, K = 1 (`default`:",
    "`amplitude = \"none\"`; `offset`: `amplitude = \"offset\"`) and K = 2 (`default_k2`,",
    "`offset_k2`, the same with `ncomp = 2`, run after the K = 1 fits, one set at a time);",
    "warps are posterior means",
    "over 200 draws. Peers as in bench/quality/methods.R (fdasrvf `time_warping`, fda",
    "`register.fd`)."), format(Sys.Date()), getRversion(), as.character(utils::packageVersion("bexolt"))),
  "",
  "Landmarks: ",
  paste0("- ", set_label[sets], ": ", landmark_label[sets]),
  "",
  paste("`none` gives the raw spread of the landmark. `simu`: the true warps are known (see",
    "`simu_set()` in data.R: each curve's documented warp parameter is recovered exactly, a_i",
    "= -1, -0.9, ..., 1); its maximum jumps between two peaks of random heights, so its",
    "landmark spread says little and warp RMSE is the measure."),
  "",
  "## Quality",
  "",
  paste0("| data | measure | ", paste(cols, collapse = " | "), " |"),
  paste0("|", strrep("---|", length(cols) + 2L)),
  quality,
  "",
  "## Convergence of the bexolt fits",
  "",
  paste("`ok`: convergence(fit)$ok. R-hat: the largest rank-normalised split R-hat and its",
    "parameter; `> 1.01`: parameters above 1.01. ESS: min(bulk, tail) and its parameter,",
    "against the 100 per chain the check asks. `groups`: convergence(fit)$chain_group per",
    "chain (1111: all chains together). `spread`: range of the chains' best log posteriors.",
    "Full evidence per fit in realsets.csv."),
  "",
  "| data | strategy | K | ok | max R-hat | > 1.01 | min ESS | groups | spread | s | warnings |",
  "|---|---|---|---|---|---|---|---|---|---|---|",
  conv_lines,
  ""
)
writeLines(c(md, kept_notes(md_file, "## Diagnosis")), md_file)
cat("wrote", md_file, "and", file.path(here, "realsets.csv"), "\n")
