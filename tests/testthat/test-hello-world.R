test_that("the routine returns the fixed list, with no attributes anywhere", {
  x <- rcpp_hello_world()
  expect_identical(x, list(c("foo", "bar"), c(0, 1)))
  expect_null(attributes(x))
  expect_null(attributes(x[[1]]))
  expect_null(attributes(x[[2]]))
  expect_type(x[[2]], "double")
})

test_that("each call returns a new list", {
  skip_if_not(capabilities("profmem"), "R was built without tracemem()")
  first <- rcpp_hello_world()
  second <- rcpp_hello_world()
  expect_identical(first, second)
  expect_false(identical(tracemem(first), tracemem(second)))
  untracemem(first)
  untracemem(second)
})

test_that("arguments are refused with R's own error", {
  expect_error(rcpp_hello_world(1), "unused argument")
})
