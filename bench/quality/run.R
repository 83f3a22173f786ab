# Side-by-side registration benchmark: bexolt strategies against fdasrvf,
# fda, tf and no registration, on simulated curves with known warps and on
# the Berkeley growth velocity curves.
#
# Data sets (data.R): simulated cells N x T x K for N in {5, 10, 30, 60, 100,
# 200}, T in {50, 100}, K in {1, 2}, seeds 1 to 3, made by simulate_curves();
# the Berkeley girls and boys; curves with offsets and scales per curve
# ("amp"), curves warped by smooth random monotone warps ("smooth"), the
# pinch force curves of fda ("pinch"); and "shiftcheck", ten noise-free curves that
# differ by pure shifts, on which every peer's warps must come out as
# w_j(t) = t + s_j (the direction convention of methods.R).
# Methods (methods.R): none, fdasrvf, fda, tf (if installed) and bexolt with
# the strategies of strategies.R. Measures (measures.R): warp RMSE, variance
# ratio, spread (sd, MAD) of a landmark (the peak age on growth, each curve's
# maximum on amp, smooth and pinch), coverage, R-hat, seconds.
#
# Peer results do not depend on bexolt: they are computed once and cached in
# bench/quality/peers.csv (tracked; rows are reused while the data's
# fingerprint matches). bexolt rows are merged into results.csv across runs,
# so a rerun of some cells or strategies replaces only those rows.
# bench/quality/out/ (ignored) holds the run log and one .rds per bexolt fit.
#
# Run from the repository root (make bench-quality runs it with nice):
#   Rscript bench/quality/run.R [cells=all] [seeds=3] [methods=all]
#     [strategies=default] [cores=1] [niter_cap=0] [peers=cache]
#     [report=0] [peer_lib=/work/lib-peers]
#   cells       all, sim, growth, heights (amp, smooth, pinch, simu, toy,
#               gait and growth), real (simu, toy, gait, pinch, girls, boys),
#               or a comma list of NxTxK, girls, boys, shiftcheck, amp,
#               smooth, pinch, simu, toy, gait (e.g. cells=5x50x1,girls)
#   seeds       a count n (seeds 1..n) or a comma list (seeds=2,3)
#   methods     a comma list of none, fdasrvf, fda, tf, bexolt
#   strategies  names from strategies.R (all for every entry)
#   cores       forked workers, every fit on one core
#   niter_cap   if > 0, caps each strategy's niter (nburn scaled with it)
#   peers       cache: compute only peer rows missing from peers.csv;
#               refresh: recompute the selected ones (needed after a change
#               of a peer's settings in methods.R: the cache keys on the data)
#   report      1: only rewrite results.md from results.csv and peers.csv
# Writes bench/quality/peers.csv, results.csv and results.md; the notes of
# results.md from its section "Tried and not adopted" on are kept as they are.

suppressPackageStartupMessages(library(bexolt))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(normalizePath(script)) else "bench/quality"
for (f in c("data.R", "methods.R", "measures.R", "strategies.R", "report.R", "../notes.R")) {
  source(file.path(here, f))
}

opt <- list(cells = "all", seeds = "3", methods = "all", strategies = "default", cores = "1",
  niter_cap = "0", peers = "cache", report = "0", peer_lib = "/work/lib-peers")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2L || !kv[1] %in% names(opt)) {
    stop(sprintf("unknown argument '%s'; known: %s", a, paste(names(opt), collapse = ", ")),
      call. = FALSE)
  }
  opt[[kv[1]]] <- kv[2]
}
cores <- as.integer(opt$cores)
niter_cap <- as.integer(opt$niter_cap)
seeds <- as.integer(strsplit(opt$seeds, ",")[[1]])
if (length(seeds) == 1L) seeds <- seq_len(seeds)
methods <- if (opt$methods == "all") c(peer_methods, "bexolt") else strsplit(opt$methods, ",")[[1]]
strategy_names <- vapply(bexolt_strategies, `[[`, "", "name")
chosen <- if (opt$strategies == "all") strategy_names else strsplit(opt$strategies, ",")[[1]]
if (length(bad <- setdiff(chosen, strategy_names))) {
  stop("no strategy named ", paste(bad, collapse = ", "), " in strategies.R", call. = FALSE)
}
strategies <- bexolt_strategies[match(chosen, strategy_names)]
.libPaths(c(.libPaths(), opt$peer_lib))

out_dir <- file.path(here, "out")
for (d in c("fits", "peer-rows")) dir.create(file.path(out_dir, d), showWarnings = FALSE, recursive = TRUE)
log_file <- file.path(out_dir, "run.log")
say <- function(...) {
  line <- sprintf("[%s] %s", format(Sys.time(), "%H:%M:%S"), sprintf(...))
  cat(line, "\n", sep = "")
  cat(line, "\n", sep = "", file = log_file, append = TRUE)
}

# --- data sets -----------------------------------------------------------

set_tasks <- function(cells) {
  tokens <- if (cells == "all") c("sim", "growth", "shiftcheck", extra_families) else
    strsplit(cells, ",")[[1]]
  if ("heights" %in% tokens) tokens <- unique(c(setdiff(tokens, "heights"), extra_families, "growth"))
  out <- list()
  add_sim <- function(N, T, K) {
    for (s in seeds) out[[length(out) + 1L]] <<- list(set = "sim", N = N, T = T, K = K, seed = s)
  }
  for (tok in tokens) {
    if (tok == "sim") {
      for (i in seq_len(nrow(sim_cells))) add_sim(sim_cells$N[i], sim_cells$T[i], sim_cells$K[i])
    } else if (tok %in% c("amp", "smooth")) {
      for (s in seeds) out[[length(out) + 1L]] <- list(set = tok, N = 20L, T = 50L, K = 1L, seed = s)
    } else if (tok %in% c("pinch", real_sets)) {
      out[[length(out) + 1L]] <- list(set = tok)
    } else if (tok == "real") {
      for (r in c(real_sets, "pinch", growth_sets)) out[[length(out) + 1L]] <- list(set = r)
    } else if (tok == "growth") {
      for (g in growth_sets) out[[length(out) + 1L]] <- list(set = g)
    } else if (tok %in% c(growth_sets, "shiftcheck")) {
      out[[length(out) + 1L]] <- list(set = tok)
    } else {
      v <- as.integer(strsplit(tok, "x", fixed = TRUE)[[1]])
      if (length(v) != 3L || anyNA(v)) stop("cannot read cell '", tok, "' (want NxTxK)", call. = FALSE)
      add_sim(v[1], v[2], v[3])
    }
  }
  out
}

shiftcheck_set <- function() {
  shift <- c(0.06, -0.04, 0.02, -0.03, -0.01, 0.05, -0.05, 0.03, 0, -0.03)
  sim <- simulate_curves(ncurve = 10, npoint = 101, shift = shift, amp = matrix(0, 1, 10), sigma = 0)
  list(id = "shiftcheck", kind = "sim", N = 10L, T = 101L, K = 1L, seed = NA_integer_,
    time = sim$time[, 1], y = sim$y, warped = sim$warped, truth = sim$truth,
    fingerprint = fingerprint(sim$y))
}

get_set <- function(task) if (task$set == "shiftcheck") shiftcheck_set() else make_set(task)

row_template <- function(set, method, strategy = NA_character_) {
  data.frame(set = set$id, kind = if (set$id == "shiftcheck") "check" else set$kind,
    N = set$N, T = set$T, K = set$K, seed = set$seed, method = method, strategy = strategy,
    rmse = NA_real_, varratio = NA_real_, peak_sd = NA_real_, peak_mad = NA_real_,
    cover = NA_real_, rhat = NA_real_, seconds = NA_real_, niter = NA_integer_, status = "ok",
    note = "", fingerprint = set$fingerprint, stringsAsFactors = FALSE)
}

# --- peers ----------------------------------------------------------------

peer_file <- file.path(here, "peers.csv")
read_rows <- function(file) {
  if (file.exists(file)) utils::read.csv(file, stringsAsFactors = FALSE) else NULL
}
key_of <- function(d) paste(d$set, d$method, ifelse(is.na(d$strategy), "", d$strategy))

peer_available <- function(m) {
  switch(m, none = TRUE, fdasrvf = requireNamespace("fdasrvf", quietly = TRUE),
    fda = requireNamespace("fda", quietly = TRUE), tf = requireNamespace("tf", quietly = TRUE))
}

run_peer_task <- function(job) {
  set <- get_set(job$task)
  row <- row_template(set, job$method)
  if (!peer_available(job$method)) {
    row$status <- sprintf("skipped: package %s not installed", job$method)
    return(row)
  }
  res <- tryCatch(run_peer(job$method, set), error = function(e) e)
  if (inherits(res, "error")) {
    row$status <- paste("error:", conditionMessage(res))
    return(row)
  }
  m <- measure_row(set, res$warp)
  row[names(m)] <- m
  row$seconds <- res$seconds
  row$note <- res$note
  saveRDS(row, file.path(out_dir, "peer-rows", sprintf("%s-%s.rds", set$id, job$method)))
  row
}

run_jobs <- function(jobs, fun) {
  if (!length(jobs)) return(NULL)
  cost <- vapply(jobs, function(j) {
    t <- j$task
    if (is.null(t$N)) 1e4 else t$N^1.6 * t$T * t$K
  }, numeric(1))
  jobs <- jobs[order(cost, decreasing = TRUE)]
  rows <- parallel::mclapply(jobs, function(j) {
    r <- tryCatch(fun(j), error = function(e) e)
    if (inherits(r, "error")) stop(conditionMessage(r), " (", j$task$set, ")", call. = FALSE)
    say("%s %s%s: %s, %.1f s", r$set, r$method, if (is.na(r$strategy)) "" else paste0("/", r$strategy),
      r$status, r$seconds)
    r
  }, mc.cores = cores, mc.preschedule = FALSE)
  bad <- vapply(rows, inherits, logical(1), "try-error")
  if (any(bad)) stop("workers failed:\n", paste(unlist(rows[bad]), collapse = "\n"), call. = FALSE)
  # Rows of fits that warned carry a note; bring every row to the same columns.
  do.call(rbind, lapply(rows, conform))
}

row_columns <- c("set", "kind", "N", "T", "K", "seed", "method", "strategy", "rmse", "varratio",
  "peak_sd", "peak_mad", "cover", "rhat", "seconds", "niter", "status", "note", "fingerprint")
conform <- function(d) {
  if (is.null(d)) return(NULL)
  for (col in setdiff(row_columns, names(d))) d[[col]] <- rep(NA, nrow(d))
  d[, row_columns]
}
merge_rows <- function(old, new) {
  old <- conform(old)
  new <- conform(new)
  if (is.null(old)) return(new)
  if (is.null(new)) return(old)
  rbind(old[!key_of(old) %in% key_of(new), , drop = FALSE], new)
}

tasks <- set_tasks(opt$cells)
if (opt$report != "1") {
  say("run: cells=%s seeds=%s methods=%s strategies=%s cores=%d niter_cap=%d",
    opt$cells, paste(seeds, collapse = ","), paste(methods, collapse = ","),
    paste(chosen, collapse = ","), cores, niter_cap)
  # Fingerprints tell whether a cached peer row was made on the same data.
  sets_fp <- lapply(tasks, function(t) {
    s <- get_set(t)
    list(id = s$id, fp = s$fingerprint)
  })
  fp <- stats::setNames(vapply(sets_fp, `[[`, "", "fp"), vapply(sets_fp, `[[`, "", "id"))
  # Rows of an interrupted peer run are kept in out/peer-rows/ as they finish.
  cache <- read_rows(peer_file)
  if (opt$peers != "refresh") {
    kept <- lapply(list.files(file.path(out_dir, "peer-rows"), full.names = TRUE), readRDS)
    if (length(kept)) cache <- merge_rows(cache, do.call(rbind, lapply(kept, conform)))
  }
  jobs <- list()
  for (i in seq_along(tasks)) {
    for (m in intersect(methods, peer_methods)) {
      id <- names(fp)[i]
      # As numbers: read.csv gives the cached fingerprints back as numbers,
      # which as text no longer match the "%.10e" of fingerprint().
      hit <- !is.null(cache) && any(cache$set == id & cache$method == m &
        as.numeric(cache$fingerprint) == as.numeric(fp[[i]]) & !grepl("^error", cache$status))
      if (opt$peers == "refresh" || !hit) jobs[[length(jobs) + 1L]] <- list(task = tasks[[i]], method = m)
    }
  }
  say("peers: %d to compute", length(jobs))
  peer_rows <- run_jobs(jobs, run_peer_task)
  if (!is.null(peer_rows) || !is.null(cache)) {
    cache <- merge_rows(cache, peer_rows)
    cache <- cache[order(cache$kind, cache$K, cache$N, cache$T, cache$seed, cache$set, cache$method), ]
    cache$fingerprint <- as.numeric(cache$fingerprint)
    utils::write.csv(cache, peer_file, row.names = FALSE)
  }
}

# --- bexolt ---------------------------------------------------------------

bexolt_args <- function(strategy, set) {
  args <- strategy$args
  if (is.null(args$ncomp)) args$ncomp <- if (set$kind == "sim") set$K else 1L
  if (niter_cap > 0L && !is.null(args$niter) && args$niter > niter_cap) {
    burn <- if (is.null(args$nburn)) 0.5 else args$nburn / args$niter
    args$niter <- niter_cap
    args$nburn <- round(burn * niter_cap)
  }
  args
}

run_bexolt_task <- function(job) {
  set <- get_set(job$task)
  strategy <- job$strategy
  row <- row_template(set, "bexolt", strategy$name)
  args <- bexolt_args(strategy, set)
  row$niter <- if (is.null(args$niter)) formals(bexolt)$niter else args$niter
  unknown <- setdiff(names(args), names(formals(bexolt)))
  if (length(unknown)) {
    row$status <- sprintf("skipped: bexolt() has no argument %s",
      paste0("`", unknown, "`", collapse = ", "))
    return(row)
  }
  seed <- if (is.na(set$seed)) 1L else set$seed
  # The joint curve steps on whatever the number of curves.
  if (isTRUE(strategy$curvesteps)) {
    default_steps <- bexolt:::curve_steps
    utils::assignInNamespace("curve_steps", function(N) TRUE, "bexolt")
    on.exit(utils::assignInNamespace("curve_steps", default_steps, "bexolt"), add = TRUE)
  }
  # The R options a strategy sets (e.g. bexolt.shiftbound), and the
  # package's internal functions it replaces (e.g. comp_moves), for its fit
  # only.
  if (length(strategy$options)) {
    saved <- options(strategy$options)
    on.exit(options(saved), add = TRUE)
  }
  if (length(strategy$internals)) {
    ns <- asNamespace("bexolt")
    kept_fns <- mget(names(strategy$internals), envir = ns)
    for (f in names(strategy$internals)) {
      utils::assignInNamespace(f, strategy$internals[[f]], "bexolt")
    }
    on.exit(for (f in names(kept_fns)) utils::assignInNamespace(f, kept_fns[[f]], "bexolt"),
      add = TRUE)
  }
  warnings <- character(0)
  started <- proc.time()[["elapsed"]]
  fit <- tryCatch(withCallingHandlers(
    do.call(bexolt, utils::modifyList(list(set$y, time = set$time, seed = seed, cores = 1L),
      args)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) e)
  row$seconds <- proc.time()[["elapsed"]] - started
  if (inherits(fit, "error")) {
    row$status <- paste("error:", conditionMessage(fit))
    return(row)
  }
  warp <- warp_functions(fit, grid = set$time, ndraws = 200)$mean
  peak <- if (!is.null(set$peak)) {
    as.vector(warp_times(fit, matrix(set$peak, 1L), estimate = "mean"))
  } else NULL
  m <- measure_row(set, unname(warp), peak)
  row[names(m)] <- m
  row$cover <- bexolt_cover(fit, set)
  row$rhat <- bexolt_rhat(fit)
  row$note <- if (length(warnings)) sprintf("%d warning(s)", length(warnings)) else ""
  saveRDS(list(row = row, args = args, warnings = warnings, fit = fit),
    file.path(out_dir, "fits", sprintf("%s-%s.rds", set$id, strategy$name)), compress = "xz")
  row
}

results_file <- file.path(here, "results.csv")
if (opt$report != "1" && "bexolt" %in% methods) {
  jobs <- list()
  for (t in tasks) for (s in strategies) jobs[[length(jobs) + 1L]] <- list(task = t, strategy = s)
  say("bexolt: %d fits", length(jobs))
  new <- run_jobs(jobs, run_bexolt_task)
  # Read after the fits, not before: rows that another run wrote meanwhile
  # are kept.
  old <- read_rows(results_file)
  old <- if (is.null(old)) NULL else old[old$method == "bexolt", , drop = FALSE]
  bex <- merge_rows(old, new)
} else {
  old <- read_rows(results_file)
  bex <- if (is.null(old)) NULL else old[old$method == "bexolt", , drop = FALSE]
}

# --- results ----------------------------------------------------------------

peers <- read_rows(peer_file)
res <- merge_rows(peers, bex)
res <- res[order(res$kind, res$K, res$N, res$T, res$seed, res$set,
  match(res$method, c(peer_methods, "bexolt")), res$strategy), ]
res$worse <- worse_than_none(res)
utils::write.csv(res[, setdiff(names(res), "fingerprint")], results_file, row.names = FALSE)
report_file <- file.path(here, "results.md")
md <- c(render_report(res, peers), kept_notes(report_file))
writeLines(md, report_file)
say("wrote %s and %s", results_file, file.path(here, "results.md"))
