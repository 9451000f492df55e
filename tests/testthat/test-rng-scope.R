test_that("a call leaves the random-number stream where it was", {
  withr::local_preserve_seed()
  set.seed(20261222)
  expected <- runif(3)
  set.seed(20261222)
  rcpp_hello_world()
  expect_identical(runif(3), expected)
})

test_that("a call with no seed yet leaves one behind: the scope was left", {
  withr::local_preserve_seed()
  rm(".Random.seed", envir = globalenv())
  rcpp_hello_world()
  expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})
