library(testthat)
library(bexolt)

test_check("bexolt")
