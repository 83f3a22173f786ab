#!/usr/bin/env bash
# Runs testthat files under valgrind's memcheck, one log per process, and
# summarises the logs with tools/valgrind-summary.R. Fails when memcheck
# reports an error anywhere or a definite leak whose stack reaches the
# package's library.
#   tools/valgrind.sh [test files relative to tests/testthat, or "all"]
# Environment: R (the R to run), VALGRIND_OUT (log folder, default
# build/valgrind).
set -euo pipefail
cd "$(dirname "$0")/.."
R=${R:-R}
out=${VALGRIND_OUT:-build/valgrind}
rm -rf "$out"
mkdir -p "$out"
logs=$(cd "$out" && pwd)
files="$*"
if [ "$files" = "all" ]; then files=""; fi
# Child processes started by callr run without valgrind; forked chains stay
# under it and write their own logs.
opts="--leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite"
opts="$opts --num-callers=40 --log-file=$logs/memcheck.%p.log"
(
  cd tests/testthat
  BEXOLT_VALGRIND_FILES="$files" "$R" -d "valgrind $opts" --vanilla --no-echo -e '
    library(testthat)
    library(bexolt)
    files <- strsplit(Sys.getenv("BEXOLT_VALGRIND_FILES"), " +")[[1]]
    files <- files[nzchar(files)]
    if (length(files) == 0L) files <- list.files(".", "^test-.*[.]R$")
    for (f in list.files(".", "^helper-.*[.]R$")) source(f)
    for (f in files) {
      r <- as.data.frame(test_file(f, reporter = "silent", stop_on_failure = FALSE))
      cat(sprintf("%-24s %4d expectations, %d failed, %d skipped\n", f,
                  sum(r$nb), sum(r$failed), sum(r$skipped)))
    }
  ' 2>&1 | grep -v '^progress: '
)
"${RSCRIPT:-Rscript}" tools/valgrind-summary.R "$logs"
