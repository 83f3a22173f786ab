# Summarises the memcheck logs in a folder (one per process): error counts,
# definite leaks, and the records whose stack reaches bexolt.so. Exit status
# 1 when any process has a memcheck error other than a leak, or a definite
# leak from the package.
#   Rscript tools/valgrind-summary.R build/valgrind

dir <- commandArgs(trailingOnly = TRUE)[1]
logs <- list.files(dir, "^memcheck[.][0-9]+[.]log$", full.names = TRUE)
if (length(logs) == 0L) stop("no memcheck logs in ", dir)

# A log's records are separated by lines holding only the "==pid==" prefix.
records <- function(lines) {
  body <- sub("^==[0-9]+== ?", "", lines)
  split(body, cumsum(body == ""))
}
number <- function(lines, pattern) {
  hit <- grep(pattern, lines, value = TRUE)
  if (length(hit) == 0L) return(0)
  as.numeric(gsub(",", "", sub(pattern, "\\1", hit[length(hit)])))
}

rows <- lapply(logs, function(path) {
  lines <- readLines(path, warn = FALSE)
  # Processes that only exec'd a shell leave a log with no summary.
  if (!any(grepl("ERROR SUMMARY", lines))) return(NULL)
  recs <- Filter(function(r) any(nzchar(r)), records(lines))
  is_leak <- vapply(recs, function(r) {
    any(grepl("are definitely lost in loss record", r))
  }, logical(1))
  is_error <- vapply(recs, function(r) {
    any(grepl(paste0(
      "^(Invalid|Conditional jump|Use of uninitialised|Syscall param|Mismatched|",
      "Source and destination overlap|Argument)"
    ), r))
  }, logical(1))
  ours <- vapply(recs, function(r) any(grepl("bexolt[.]so", r)), logical(1))
  list(
    log = basename(path),
    errors = number(lines, "^.*ERROR SUMMARY: ([0-9,]+) errors.*$"),
    definite = number(lines, "^.*definitely lost: ([0-9,]+) bytes.*$"),
    nonleak = sum(is_error),
    package_errors = sum(is_error & ours),
    package_leaks = sum(is_leak & ours),
    shown = c(recs[is_error], recs[is_leak & ours])
  )
})
rows <- Filter(Negate(is.null), rows)
tab <- do.call(rbind, lapply(rows, function(r) as.data.frame(r[setdiff(names(r), "shown")])))
cat(sprintf("memcheck: %d processes; ERROR SUMMARY total %d errors (definite leaks counted); ",
            nrow(tab), sum(tab$errors)))
cat(sprintf("definitely lost %s bytes in all; non-leak errors %d (%d in bexolt.so); ",
            format(sum(tab$definite), big.mark = ","), sum(tab$nonleak), sum(tab$package_errors)))
cat(sprintf("definite leaks from bexolt.so %d\n", sum(tab$package_leaks)))
shown <- tab[tab$errors > 0 | tab$definite > 0, , drop = FALSE]
if (nrow(shown) > 0) print(shown, row.names = FALSE)
for (r in rows) {
  for (rec in utils::head(r$shown, 5)) cat("\n", r$log, "\n", paste(rec, collapse = "\n"), "\n")
}
bad <- sum(tab$nonleak) + sum(tab$package_leaks)
if (bad > 0) {
  cat("valgrind: FAILED\n")
  quit(status = 1)
}
cat("valgrind: clean\n")
