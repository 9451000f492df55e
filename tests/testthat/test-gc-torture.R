# With a collection at every allocation, an object that the routine or the
# guard holds unprotected for even one allocation is freed and its memory
# reused, and the result changes or R crashes. Each run is in a child R
# process with a time limit: a fault can make a tortured run loop for ever,
# and the test that ran out then says so.

under_torture <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  # A condition that escapes `expr` ends the torture before any outer
  # handler runs.
  withCallingHandlers(expr, condition = function(cnd) gctorture(FALSE))
}

tortured <- function(fun) {
  expect_child_finished(in_child_with_helpers(function(fun, under_torture) {
    library(tarvelock)
    list(plain = fun(identity), tortured = fun(under_torture))
  }, list(fun = fun, under_torture = under_torture), timeout = 600))
}

test_that("the routine returns the same list under gctorture", {
  value <- tortured(function(run) run(lapply(1:3, function(i) rcpp_hello_world())))
  for (list in value$tortured) {
    expect_identical(list, list(c("foo", "bar"), c(0, 1)))
  }
})

test_that("every error path signals the same condition under gctorture", {
  value <- tortured(function(run) run(lapply(error_paths, error_outcome)))
  expect_identical(value$tortured, value$plain)
  expect_length(value$plain, length(error_paths))
})

test_that("an interrupt is deferred and delivered the same under gctorture", {
  value <- tortured(function(run) run(interrupt_through_guard(3L)))
  expect_null(value$tortured$value)
  expect_s3_class(value$tortured$delivered, "interrupt")
})
