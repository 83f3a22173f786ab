# The documents against the code that makes what they show. They live in the
# source tree only, so these tests skip in an installed package's checks.

# The first assignment to `fit` in a piece of R code.
fit_call <- function(lines) {
  exprs <- parse(text = lines, keep.source = FALSE)
  for (e in exprs) {
    if (is.call(e) && identical(e[[1]], as.name("<-")) && identical(e[[2]], as.name("fit"))) {
      return(e)
    }
  }
  NULL
}

# The R chunks of a markdown file, one character vector each.
md_chunks <- function(path) {
  lines <- readLines(path, warn = FALSE)
  open <- grep("^```(r|\\{r)", lines)
  close <- grep("^```\\s*$", lines)
  lapply(open, function(o) {
    end <- close[close > o][1]
    lines[seq_len(end - o - 1L) + o]
  })
}

test_that("the README picture is made by the README's own fit", {
  readme <- test_path("..", "..", "README.md")
  script <- test_path("..", "..", "data-raw", "readme-figure.R")
  skip_if_not(file.exists(readme) && file.exists(script), "not in the source tree")
  expect_match(paste(readLines(readme), collapse = "\n"), "man/figures/README-registration.png",
    fixed = TRUE
  )
  shown <- fit_call(md_chunks(readme)[[which(vapply(md_chunks(readme), function(ch) {
    !is.null(fit_call(ch))
  }, logical(1)))[1]]])
  made <- fit_call(readLines(script))
  expect_false(is.null(shown))
  expect_identical(deparse(made), deparse(shown))
  # The script writes the picture the README shows, with plot() of that fit.
  expect_true(any(grepl("README-registration.png", readLines(script), fixed = TRUE)))
})

test_that("every time claim of the README and the vignettes says on how many cores", {
  docs <- c(
    test_path("..", "..", "README.md"),
    list.files(test_path("..", "..", "vignettes"), "\\.Rmd$", full.names = TRUE)
  )
  skip_if_not(file.exists(docs[1]) && length(docs) > 1L, "not in the source tree")
  for (doc in docs) {
    text <- paste(readLines(doc, warn = FALSE), collapse = " ")
    # Sentences that say how long something takes.
    sentences <- unlist(strsplit(text, "(?<=[.;])\\s+", perl = TRUE))
    timed <- grep("\\b(takes?|took|builds? in|runs? in)\\b[^.]*\\b(seconds?|minutes?|[0-9.]+ ?s)\\b",
      sentences, value = TRUE, perl = TRUE)
    for (s in timed) {
      expect_match(s, "cores?\\b|not measured", label = paste(basename(doc), ":", s))
    }
  }
})

# The variables an expression reads: every symbol but functions called,
# the names after `$` and `@`, formulas and the bodies of functions.
read_vars <- function(e) {
  if (is.symbol(e)) {
    return(if (nzchar(as.character(e))) as.character(e) else character(0))
  }
  if (!is.call(e)) {
    return(character(0))
  }
  fn <- e[[1]]
  if (is.symbol(fn) && as.character(fn) %in% c("$", "@")) {
    return(read_vars(e[[2]]))
  }
  if (is.symbol(fn) && as.character(fn) %in% c("~", "function", "quote", "::", ":::")) {
    return(character(0))
  }
  args <- as.list(e)[-1]
  unique(c(if (!is.symbol(fn)) read_vars(fn), unlist(lapply(args, function(a) {
    if (missing(a)) character(0) else read_vars(a)
  }))))
}

# The names a piece of R code reads that neither it (before reading them)
# nor the attached packages define; `known` are names defined before it.
undefined_names <- function(exprs, known = character(0)) {
  missing <- character(0)
  for (e in exprs) {
    used <- setdiff(read_vars(e), known)
    gone <- used[!vapply(used, exists, logical(1))]
    if (is.call(e) && identical(e[[1]], as.name("<-"))) gone <- setdiff(gone, all.vars(e[[2]]))
    missing <- c(missing, gone)
    if (is.call(e) && identical(e[[1]], as.name("<-"))) known <- c(known, all.vars(e[[2]]))
  }
  list(missing = unique(missing), known = known)
}

readme_code <- function() {
  readme <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "not in the source tree")
  lapply(md_chunks(readme), function(ch) parse(text = ch, keep.source = FALSE))
}

test_that("every README block reads only what earlier blocks made", {
  known <- character(0)
  for (code in readme_code()) {
    got <- undefined_names(code, known)
    expect_identical(got$missing, character(0), label = deparse(code[[1]])[1])
    known <- got$known
  }
})

test_that("every README block runs as written, in order", {
  skip_if_not(identical(Sys.getenv("BEXOLT_SLOW_TESTS"), "true"),
    "the README's fits take minutes: set BEXOLT_SLOW_TESTS=true")
  code <- readme_code()
  env <- new.env(parent = globalenv())
  old <- future::plan()
  on.exit(future::plan(old))
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (block in code) {
    for (e in block) {
      expect_no_error(suppressWarnings(suppressMessages(eval(e, env))),
        message = deparse(e)[1])
    }
  }
  expect_s3_class(env$fit, "bexolt_fit")
})

# The examples of every help page, one expression list per page.
help_examples <- function() {
  man <- test_path("..", "..", "man")
  skip_if_not(dir.exists(man), "not in the source tree")
  files <- list.files(man, "\\.Rd$", full.names = TRUE)
  out <- list()
  for (f in files) {
    ex <- tempfile(fileext = ".R")
    tools::Rd2ex(f, ex, commentDonttest = FALSE)
    if (file.exists(ex)) out[[basename(f)]] <- parse(ex, keep.source = FALSE)
  }
  out
}

test_that("every help example reads only what it made", {
  for (nm in names(ex <- help_examples())) {
    expect_identical(undefined_names(ex[[nm]])$missing, character(0), label = nm)
  }
})

test_that("every help example runs as written", {
  ex <- help_examples()
  # Pages whose examples run a fit of the default length take a minute or
  # more: those run with BEXOLT_SLOW_TESTS=true.
  slow <- vapply(ex, function(code) {
    any(grepl("add_component\\(bexolt_fit, cores|ncomp = \"auto\"|ncomp = 2, chains = 4",
      vapply(code, function(e) paste(deparse(e), collapse = " "), character(1))))
  }, logical(1))
  run_slow <- identical(Sys.getenv("BEXOLT_SLOW_TESTS"), "true")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  for (nm in names(ex)) {
    if (slow[[nm]] && !run_slow) next
    env <- new.env(parent = globalenv())
    for (e in ex[[nm]]) {
      expect_no_error(suppressWarnings(suppressMessages(eval(e, env))),
        message = paste(nm, deparse(e)[1]))
    }
  }
  if (!run_slow) skip(sprintf("slow examples (%s) need BEXOLT_SLOW_TESTS=true",
    paste(names(ex)[slow], collapse = ", ")))
})
