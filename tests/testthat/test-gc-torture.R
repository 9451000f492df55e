# With a collection at every allocation, an object that the routine or the
# guard holds unprotected for even one allocation is freed and its memory
# reused, and the result changes or R crashes.

under_torture <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  # A condition that escapes `expr` ends the torture before any outer
  # handler runs: testthat's record of a failure would take minutes under it.
  withCallingHandlers(expr, condition = function(cnd) gctorture(FALSE))
}

test_that("the routine returns the same list under gctorture", {
  values <- under_torture(lapply(1:3, function(i) rcpp_hello_world()))
  for (value in values) {
    expect_identical(value, list(c("foo", "bar"), c(0, 1)))
  }
})

test_that("every error path signals the same condition under gctorture", {
  expected <- lapply(error_paths, error_outcome)
  tortured <- under_torture(lapply(error_paths, error_outcome))
  expect_identical(tortured, expected)
})

test_that("an interrupt is deferred and delivered the same under gctorture", {
  outcome <- under_torture(interrupt_through_guard(3L))
  expect_null(outcome$value)
  expect_s3_class(outcome$delivered, "interrupt")
})
