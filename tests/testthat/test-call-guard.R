# Each throwing body of the fixture runs through the package's own guard.

cpp_classes <- function(name) c(name, "C++Error", "error", "condition")

test_that("an Rcpp::exception becomes a condition that honours its include-call flag", {
  with_call <- tryCatch(throw_through_guard("rcpp_call"), error = identity)
  without <- tryCatch(throw_through_guard("rcpp_no_call"), error = identity)

  for (cnd in list(with_call, without)) {
    expect_identical(class(cnd), cpp_classes("Rcpp::exception"))
    expect_identical(conditionMessage(cnd), "boom")
    expect_named(cnd, c("message", "call", "cppstack"))
  }
  # Without the flag the builder leaves out both the call and the C++ stack.
  expect_null(conditionCall(without))
  expect_null(without$cppstack)
  # With it, the installed Rcpp records the C++ stack trace at the throw (on
  # platforms with a backtrace) but finds no R call from inside `.Call`.
  expect_null(conditionCall(with_call))
  expect_s3_class(with_call$cppstack, "Rcpp_stack_trace")
  expect_match(with_call$cppstack$stack, "Rcpp::exception::exception",
    fixed = TRUE, all = FALSE
  )
})

test_that("a standard exception keeps its message and its C++ class name", {
  cnd <- tryCatch(throw_through_guard("std", "out of range"), error = identity)
  expect_identical(
    class(cnd),
    cpp_classes("tarvelock_fixture::fixture_error")
  )
  expect_identical(conditionMessage(cnd), "out of range")
  expect_null(cnd$cppstack)
})

test_that("an exception of any other type is an unknown-reason error", {
  cnd <- tryCatch(throw_through_guard("int"), error = identity)
  expect_identical(class(cnd), c("simpleError", "error", "condition"))
  expect_identical(conditionMessage(cnd), "c++ exception (unknown reason)")
  expect_identical(conditionCall(cnd), quote(throw_through_guard("int")))
})

test_that("an interrupt is deferred while suspended and delivered later", {
  outcome <- interrupt_through_guard()
  expect_null(outcome$value)
  expect_s3_class(outcome$delivered, "interrupt")
})

test_that("an R error caught in C++ resumes as the original condition", {
  for (kind in c("unwind", "unwind_sentinel")) {
    cnd <- tryCatch(throw_through_guard(kind, raise_r_side_error),
      error = identity
    )
    expect_identical(cnd, r_side_error)
  }
})

test_that("a stop() defined by the user never intercepts the guard", {
  stop_calls <- 0L
  assign("stop", function(...) {
    stop_calls <<- stop_calls + 1L
    base::stop(...)
  }, envir = globalenv())
  withr::defer(rm("stop", envir = globalenv()))

  for (kind in error_paths) {
    expect_error(throw_through_guard(kind, path_arg(kind)))
  }
  expect_identical(stop_calls, 0L)
})

test_that("no path leaves the protect stack unbalanced", {
  for (kind in error_paths) {
    expect_no_imbalance(throw_through_guard(kind, path_arg(kind)))
  }
  expect_no_imbalance(interrupt_through_guard())
  expect_no_imbalance(rcpp_hello_world())
})

test_that("every path leaves the random-number scope it entered", {
  withr::local_preserve_seed()
  for (kind in error_paths) {
    try(throw_through_guard(kind, path_arg(kind)), silent = TRUE)
  }
  interrupt_through_guard()
  # A scope left open would swallow the next call's synchronisation.
  rm(".Random.seed", envir = globalenv())
  rcpp_hello_world()
  expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})
