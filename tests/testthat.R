library(testthat)
library(tarvelock)

test_check("tarvelock")
