# With a collection at every allocation, an object that the routine or the
# guard holds unprotected for even one allocation is freed and its memory
# reused, and the result changes or R crashes. Each run is in a child R
# process with a time limit: a fault can make a tortured run loop for ever,
# and the test that ran out then says so.
#
# A collection at every allocation costs most on the debugging R, where each
# one checks the whole heap: so what is tortured is the `.Call` and little
# else. Each test looks its routines up, makes the arguments and sets up the
# handler that takes the condition outside the torture, and passes `run`
# the bare call.

under_torture <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  # A condition that escapes `expr` ends the torture before any outer
  # handler runs; any condition does, even one caught inside `expr`, so each
  # path that may signal one runs under a torture of its own.
  withCallingHandlers(expr, condition = function(cnd) gctorture(FALSE))
}

tortured <- function(fun) {
  expect_child_finished(in_child_with_helpers(function(fun, under_torture) {
    library(tarvelock)
    list(plain = fun(identity), tortured = fun(under_torture))
  }, list(fun = fun, under_torture = under_torture), timeout = 600))
}

test_that("the routine returns the same list under gctorture", {
  value <- tortured(function(run) lapply(1:3, function(i) run(rcpp_hello_world())))
  for (list in value$tortured) {
    expect_identical(list, list(c("foo", "bar"), c(0, 1)))
  }
})

test_that("every error path signals the same condition under gctorture", {
  value <- tortured(function(run) lapply(error_paths, function(kind) error_outcome(kind, run)))
  expect_identical(value$tortured, value$plain)
  expect_length(value$plain, length(error_paths))
})

test_that("an interrupt is deferred and delivered the same under gctorture", {
  value <- tortured(function(run) run(interrupt_through_guard(3L)))
  expect_null(value$tortured$value)
  expect_s3_class(value$tortured$delivered, "interrupt")
})

test_that("the conditions the guard completes itself are the same under gctorture", {
  # A long class name moves into `cppclass`, and with a user's sys.calls the
  # guard fills in the call and the stack trace: each allocates while it
  # holds the condition.
  value <- tortured(function(run) {
    assign("sys.calls", function() base::sys.calls(), envir = globalenv())
    kinds <- c("long_name", "name_of_256", "rcpp_call", "std")
    # The call the guard finds is that of the closure that made the .Call.
    throw <- fixture_symbol()
    held <- function(kind) .Call(throw, kind, "held")
    lapply(kinds, function(kind) tryCatch(run(held(kind)), error = identity))
  })
  # The C++ stack trace names the C frames of R's evaluator, which differ
  # when the torture wraps the call.
  without_stack <- function(conditions) {
    lapply(conditions, function(cnd) {
      cnd$cppstack <- class(cnd$cppstack)
      cnd
    })
  }
  expect_identical(without_stack(value$tortured), without_stack(value$plain))
  # What the torture run is compared with is the completed condition.
  expect_identical(nchar(value$plain[[2]]$cppclass), 256L)
  expect_identical(value$plain[[3]]$call, quote(held(kind)))
  expect_s3_class(value$plain[[3]]$cppstack, "Rcpp_stack_trace")
})

test_that("a library's first call, which looks Rcpp up, is the same under gctorture", {
  # The fixture is loaded but not yet called, so its first guarded call
  # prepares the guard with a collection at every allocation.
  value <- expect_child_finished(in_child_with_helpers(function(under_torture) {
    throw <- fixture_symbol()
    list(
      first = tryCatch(under_torture(.Call(throw, "std", "first")), error = identity),
      routine = under_torture(tarvelock::rcpp_hello_world())
    )
  }, list(under_torture = under_torture), timeout = 600))
  expect_identical(class(value$first), cpp_classes("tarvelock_fixture::fixture_error"))
  expect_identical(conditionMessage(value$first), "first")
  expect_identical(value$routine, list(c("foo", "bar"), c(0, 1)))
})

test_that("every public path returns and signals the same under gctorture", {
  # Each way a package reaches the guard: the adapter with and without the
  # scope, a body of type void, a C++ value that the guard converts,
  # tarvelock::warning() taken by a handler, and an R error through
  # tarvelock::jump_safe().
  paths_through <- function(run) {
    owning <- fixture_routine("owning_routine")
    unscoped <- fixture_routine("unscoped_throw")
    void_body <- getNativeSymbolInfo("tarvelock_fixture_void_body", fixture_dll())
    text <- getNativeSymbolInfo("tarvelock_fixture_text", fixture_dll())
    throw <- fixture_symbol()
    # Each path under a torture of its own: a condition ends the torture,
    # and so one path's condition would leave the rest untortured.
    outcome <- function(symbol, ...) {
      tryCatch(run(.Call(symbol, ...)), error = function(e) c(class(e)[[1]], conditionMessage(e)),
        warning = function(w) c("warning", conditionMessage(w)))
    }
    list(
      adapter_value = outcome(owning, "value", 10),
      adapter_error = outcome(owning, "std", 10),
      unscoped_value = outcome(unscoped, "value", "kept"),
      unscoped_rcpp = outcome(unscoped, "rcpp_no_call", "boom"),
      unscoped_unknown = outcome(unscoped, "int", "boom"),
      void_body = outcome(void_body, "value", "x"),
      void_error = outcome(void_body, "std", "from void"),
      converted = outcome(text, "value", "as text"),
      warned = outcome(throw, "warn", "careful"),
      jump_safe = outcome(throw, "unwind_safe", raise_r_side_error)
    )
  }
  # The child's helpers, not this process's copies of them, which hold
  # this process's library handles.
  environment(paths_through) <- globalenv()
  value <- tortured(paths_through)
  expect_identical(value$tortured, value$plain)
  expect_identical(value$plain$converted, "as text")
  expect_identical(value$plain$warned, c("warning", "careful"))
  expect_identical(value$plain$jump_safe, c("tarvelock_test_error", "raised in R"))
})

test_that("a cold start without Rcpp loaded, unscoped first, is the same under collections", {
  # The first guarded call loads Rcpp's namespace. A collection at every
  # allocation of that load takes minutes, so one at every 25th. Nearly all
  # of them fall in the load, R's own code, which on the debugging R takes
  # more than ten minutes even so; there the guard's own first call is
  # tortured at every allocation by "a library's first call" above.
  skip_if(identical(Sys.getenv("TARVELOCK_DEBUG_R"), "true"),
    "the namespace load under collections takes too long on the debugging R")
  value <- expect_child_finished(in_child(function(path) {
    loaded_before <- isNamespaceLoaded("Rcpp")
    dll <- dyn.load(path)
    call <- function(name, ...) {
      tryCatch(.Call(getNativeSymbolInfo(name, dll), ...),
        error = function(e) c(class(e)[[1]], conditionMessage(e)))
    }
    gctorture2(25L)
    got <- list(
      first = call("tarvelock_fixture_unscoped", "std", "cold"),
      scoped = call("tarvelock_fixture_throw", "rcpp_no_call", "then"),
      value = call("tarvelock_fixture_owning", "value", 10)
    )
    gctorture(FALSE)
    c(loaded_before = loaded_before, got)
  }, list(path = fixture_path()), timeout = 600))
  expect_identical(value, list(
    loaded_before = FALSE,
    first = c("tarvelock_fixture::fixture_error", "cold"),
    scoped = c("Rcpp::exception", "then"),
    value = 1L
  ))
})
