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
