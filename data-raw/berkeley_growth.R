# Makes data/berkeley_growth.rda: heights of the 39 boys and 54 girls of the
# Berkeley Growth Study at 31 ages from 1 to 18 years. The csv beside this
# script holds the measurements as the R package fda distributes them (data
# set `growth`, GPL >= 2), written out unchanged in long format; the original
# source is Tuddenham and Snyder (1954), University of California
# Publications in Child Development 1, 183-364.
# Run from the package root:
#   Rscript data-raw/berkeley_growth.R
raw <- utils::read.csv("data-raw/berkeley-growth.csv", stringsAsFactors = FALSE)
stopifnot(
  identical(names(raw), c("sex", "child", "age", "height")),
  nrow(raw) == 2883L, !anyNA(raw),
  setequal(unique(raw$sex), c("boy", "girl"))
)
children <- unique(raw$child)
berkeley_growth <- data.frame(
  sex = factor(raw$sex, levels = c("boy", "girl")),
  child = factor(raw$child, levels = children),
  age = as.double(raw$age),
  height = as.double(raw$height)
)
rownames(berkeley_growth) <- NULL
save(berkeley_growth, file = "data/berkeley_growth.rda", compress = "xz")
