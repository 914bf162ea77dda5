library(testthat)
library(corvex)

test_check("corvex")
