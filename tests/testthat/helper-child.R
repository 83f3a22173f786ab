# Runs fun(args) in a fresh R process with this session's library paths and
# returns its value, or list(died = status) when the process died, failed or
# ran past `timeout` seconds (status 124): a crash or a hang fails the test
# instead of the suite.
in_child <- function(fun, args = list(), timeout = 120) {
  environment(fun) <- globalenv()
  io <- tempfile(c("job", "result", "script"), fileext = c(".rds", ".rds", ".R"))
  on.exit(unlink(io))
  saveRDS(list(fun = fun, args = args), io[1])
  writeLines(sprintf(
    "job <- readRDS(%s); saveRDS(do.call(job$fun, job$args), %s)",
    deparse(io[1]), deparse(io[2])
  ), io[3])
  status <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(io[3])),
    stdout = FALSE, stderr = FALSE, timeout = timeout,
    env = sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
  ))
  if (status != 0 || !file.exists(io[2])) return(list(died = status))
  readRDS(io[2])
}
