library(testthat)
library(mypkg)

test_check("mypkg")
