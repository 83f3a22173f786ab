# Writes bench/quality/results.md from the rows of run.R (sourced by run.R):
# first every method against the team's reference figures, then the data and
# measures, the direction check, the growth curves, the sets that differ in
# height, one table per number of components with a row per cell and method
# (median and range over seeds), the pooled coverage of bexolt's 90%
# intervals, the fit times and the strategies that were skipped or failed.
# run.R appends the hand-written notes that follow (kept_notes()).

# Per row: is the method worse than no registration on the same data set?
# Simulated data by warp RMSE, growth by the sd of the peak age.
worse_than_none <- function(res) {
  none <- res[res$method == "none", ]
  ref_rmse <- stats::setNames(none$rmse, none$set)
  ref_peak <- stats::setNames(none$peak_sd, none$set)
  vapply(seq_len(nrow(res)), function(i) {
    r <- res[i, ]
    if (r$method == "none" || r$status != "ok" || !r$set %in% names(ref_rmse)) return(NA)
    if (r$kind %in% c("growth", "real")) r$peak_sd > ref_peak[[r$set]] else r$rmse > ref_rmse[[r$set]]
  }, logical(1))
}

# The family of a data set from its id: amp, smooth, a growth set, pinch, or
# the id itself.
set_family <- function(id) sub("^(amp|smooth)-.*$", "\\1", id)

fmt <- function(x, d = 3) ifelse(is.na(x), "-", formatC(x, format = "f", digits = d))

med_range <- function(x, d = 3) {
  x <- x[!is.na(x)]
  if (!length(x)) return("-")
  if (length(x) == 1L) return(fmt(x, d))
  sprintf("%s [%s, %s]", fmt(stats::median(x), d), fmt(min(x), d), fmt(max(x), d))
}

method_label <- function(d) ifelse(d$method == "bexolt", paste0("bexolt/", d$strategy), d$method)

pkg_version <- function(p) {
  v <- tryCatch(as.character(utils::packageVersion(p)), error = function(e) NA_character_)
  if (is.na(v)) "not installed" else v
}

render_report <- function(res, peers) {
  ok <- res[res$status == "ok", ]
  ok$label <- method_label(ok)
  order_labels <- function(l) {
    l[order(match(sub("/.*", "", l), c("none", "fdasrvf", "fda", "tf", "bexolt")), l)]
  }
  md <- c(
    "# Registration quality side by side: bexolt against fdasrvf, fda, tf and none",
    "",
    sprintf(paste("Made by bench/quality/run.R (`make bench-quality`); report written %s, R %s,",
      "bexolt %s, fdasrvf %s, fda %s, tf %s. Peer rows come from bench/quality/peers.csv",
      "(computed once, reused while the data are identical), bexolt rows from the runs merged",
      "in results.csv. Peer fits ran on one core; bexolt fits with the `cores` (processes",
      "for the chains) and threads of their strategy (bench/quality/strategies.R)."),
      format(Sys.Date()), getRversion(), pkg_version("bexolt"), pkg_version("fdasrvf"),
      pkg_version("fda"), pkg_version("tf")),
    ""
  )

  # The team's reference figures: N 10/30, T 50/100, K = 1, three seeds.
  ref <- ok[ok$kind == "sim" & ok$K == 1 & ok$N %in% c(10, 30) & ok$T %in% c(50, 100), ]
  if (nrow(ref)) {
    cellmed <- stats::aggregate(rmse ~ label + N + T, ref, stats::median)
    labs <- order_labels(unique(cellmed$label))
    refs <- c(none = "0.068-0.085", fdasrvf = "0.024-0.026", fda = "0.062-0.075")
    girls <- ok[ok$set == "girls", ]
    grefs <- c(none = "1.05", fdasrvf = "0.07", fda = "0.52-0.63", tf = "0.24")
    md <- c(md, "## Against the team's reference figures", "",
      paste("Simulated: range over the four cells (N 10/30, T 50/100, K = 1) of the median warp",
        "RMSE over seeds. Girls: sd of the peak age."), "",
      "| method | rmse here | reference | girls peak sd here | reference |", "|---|---|---|---|---|",
      vapply(labs, function(l) {
        x <- cellmed$rmse[cellmed$label == l]
        g <- girls$peak_sd[girls$label == l]
        sprintf("| %s | %s-%s | %s | %s | %s |", l, fmt(min(x)), fmt(max(x)),
          if (l %in% names(refs)) refs[[l]] else "", if (length(g)) fmt(g[1]) else "-",
          if (l %in% names(grefs)) grefs[[l]] else "")
      }, ""), "")
  }

  md <- c(md,
    "Data: `simulate_curves()` on [0, 1] with its default template, shifts, amplitudes and noise",
    "(sd 0.05); K = 1 its default component, K = 2 components over each peak (centres 0.3 and",
    "0.65). Berkeley growth: velocity = derivative of `smooth.spline(age, height, df = 12)` on",
    "71 ages from 4 to 18.",
    "",
    "Measures: `rmse`, warp RMSE against the true warps, both centred across curves, on the",
    "middle 80% of the time range (time units of [0, 1]); `var`, registered over raw",
    "cross-sectional variance on a common grid (middle 80%); `peak sd`, sd across children of",
    "the age of peak velocity after 8 carried through each child's warp (`peak mad`: the same as
a scaled MAD); `cover`, share of true",
    "shifts and amplitudes inside bexolt's 90% intervals; `rhat`, largest rank-normalised R-hat",
    "(posterior::rhat); `s`, seconds per fit; `worse`, data sets on which the method is worse",
    "than no registration (rmse, or peak sd on growth). Cells give the median [min, max] over",
    "seeds. bexolt warps are posterior means over 200 draws.",
    ""
  )

  chk <- ok[ok$kind == "check", ]
  if (nrow(chk)) {
    md <- c(md, "## Direction check: ten curves differing by pure shifts (no noise)", "",
      paste("Every method's warps, centred across curves, should equal the true shifts",
        "(w_j(t) = t + s_j); `rmse` near 0 confirms the direction used, near `none` would not."), "",
      "| method | rmse | var |", "|---|---|---|",
      sprintf("| %s | %s | %s |", chk$label, fmt(chk$rmse, 4), fmt(chk$varratio)), "")
  }

  gr <- ok[ok$kind == "growth", ]
  if (nrow(gr)) {
    gr <- gr[order(gr$set, match(gr$label, order_labels(unique(gr$label)))), ]
    md <- c(md, "## Berkeley growth velocity", "",
      "| data | N | method | peak sd | peak mad | var | rhat | s | worse |",
      "|---|---|---|---|---|---|---|---|---|",
      sprintf("| %s | %d | %s | %s | %s | %s | %s | %s | %s |", gr$set, gr$N, gr$label,
        fmt(gr$peak_sd), fmt(gr$peak_mad), fmt(gr$varratio), fmt(gr$rhat, 2), fmt(gr$seconds, 1),
        ifelse(is.na(gr$worse), "", ifelse(gr$worse, "WORSE", "no"))), "")
  }

  fam <- set_family(ok$set)
  ex <- ok[fam %in% c("amp", "smooth", "girls", "boys", "pinch", "simu", "toy", "gait"), ]
  if (nrow(ex)) {
    ex$family <- set_family(ex$set)
    none <- ok[ok$method == "none", ]
    lm_ref <- stats::setNames(none$peak_sd, none$set)
    ex$lm_worse <- ifelse(ex$set %in% names(lm_ref) & ex$method != "none",
      ex$peak_sd > lm_ref[ex$set], NA)
    lines <- character(0)
    for (f in intersect(c("amp", "smooth", "girls", "boys", "pinch", "simu", "toy", "gait"), unique(ex$family))) {
      d <- ex[ex$family == f, ]
      for (l in order_labels(unique(d$label))) {
        x <- d[d$label == l, ]
        count <- function(w) if (all(is.na(w))) "" else sprintf("%d/%d", sum(w, na.rm = TRUE),
          sum(!is.na(w)))
        lines <- c(lines, sprintf("| %s | %d | %s | %d | %s | %s | %s | %s | %s | %s | %s |", f,
          x$N[1], l, nrow(x), med_range(x$rmse), med_range(x$peak_sd), med_range(x$peak_mad),
          med_range(x$varratio), med_range(x$seconds, 1),
          if (f %in% c("amp", "smooth")) count(x$worse) else "", count(x$lm_worse)))
      }
    }
    md <- c(md, "## Heights as well as timing: amplitude variation, other warps, real sets", "",
      paste("`amp`: 20 curves of 50 points with the default warps, each moved by an offset",
        "(uniform on +-0.25) and scaled by exp(u), u uniform on +-0.3. `smooth`: 20 curves of",
        "50 points on the default template warped by smooth random monotone warps",
        "t + s + sum_k c_k sin(k pi t)/(k pi), k = 1..3, outside the model's family. `girls`,",
        "`boys`: growth velocity (landmark: the pubertal peak, the largest velocity after 8).",
        "`pinch`: the 20 unregistered pinch force curves of fda (`fda::pinchraw`, 151 times 2 ms",
        "apart); `simu`, `toy`: fdasrvf's noise-free sets (simu: warps known, rmse in its time units on [-3, 3]);",
        "`gait`: fda's hip curves registered, landmark the time of the knee's maximum carried through the hip warps;",
        "landmark elsewhere: each curve's maximum. `lm sd`, `lm mad`: spread of the landmark",
        "carried through the warps (for `none`, the raw spread). `rmse worse`, `lm worse`:",
        "data sets on which the method is worse than no registration by warp RMSE or by the",
        "landmark's sd. Three seeds for `amp` and `smooth` (median [min, max])."), "",
      "| data | N | method | sets | rmse | lm sd | lm mad | var | s | rmse worse | lm worse |",
      "|---|---|---|---|---|---|---|---|---|---|---|", lines, "")
  }

  sim <- ok[ok$kind == "sim" & !fam %in% c("amp", "smooth"), ]
  for (K in sort(unique(sim$K))) {
    d <- sim[sim$K == K, ]
    cells <- unique(d[order(d$N, d$T), c("N", "T")])
    lines <- character(0)
    for (i in seq_len(nrow(cells))) {
      c1 <- d[d$N == cells$N[i] & d$T == cells$T[i], ]
      for (l in order_labels(unique(c1$label))) {
        x <- c1[c1$label == l, ]
        worse <- if (all(x$method == "none")) "" else sprintf("%d/%d", sum(x$worse, na.rm = TRUE),
          sum(!is.na(x$worse)))
        lines <- c(lines, sprintf("| %d | %d | %s | %d | %s | %s | %s | %s | %s | %s |", cells$N[i],
          cells$T[i], l, nrow(x), med_range(x$rmse), med_range(x$varratio), med_range(x$cover, 2),
          med_range(x$rhat, 2), med_range(x$seconds, 1), worse))
      }
    }
    md <- c(md, sprintf("## Simulated, K = %d", K), "",
      "| N | T | method | sets | rmse | var | cover | rhat | s | worse |",
      "|---|---|---|---|---|---|---|---|---|---|", lines, "")
  }

  bx <- sim[sim$method == "bexolt" & !is.na(sim$cover), ]
  if (nrow(bx)) {
    md <- c(md, "## Pooled coverage of bexolt's 90% intervals (simulated)", "")
    for (s in unique(bx$strategy)) {
      x <- bx[bx$strategy == s, ]
      npar <- x$N * (1 + x$K)
      md <- c(md, sprintf(paste("- %s: %s of %d true shifts and amplitudes inside their intervals",
        "(%d fits; per fit %s)."), s, fmt(sum(x$cover * npar) / sum(npar)), sum(npar), nrow(x),
        med_range(x$cover, 2)))
    }
    md <- c(md, "")
  }

  bt <- ok[ok$method == "bexolt", ]
  if (nrow(bt)) {
    md <- c(md, "## bexolt fit times", "",
      "| strategy | niter | fits | total s | per fit s |", "|---|---|---|---|---|")
    for (s in unique(bt$strategy)) for (n in sort(unique(bt$niter[bt$strategy == s]))) {
      x <- bt[bt$strategy == s & bt$niter == n, ]
      md <- c(md, sprintf("| %s | %d | %d | %.0f | %s |", s, n, nrow(x), sum(x$seconds),
        med_range(x$seconds, 1)))
    }
    md <- c(md, "")
  }

  notok <- res[res$status != "ok", ]
  if (nrow(notok)) {
    notok$label <- method_label(notok)
    tab <- stats::aggregate(set ~ label + status, notok, length)
    md <- c(md, "## Skipped or failed", "", "| method | data sets | status |", "|---|---|---|",
      sprintf("| %s | %d | %s |", tab$label, tab$set, gsub("\\|", "/", tab$status)), "")
  }
  md
}
