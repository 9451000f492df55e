# Routines with arguments, written as package authors are told to: ordinary
# C++ functions of SEXP arguments, registered with TARVELOCK_CALL_METHOD.

test_that("a routine is registered with its own number of arguments", {
  routines <- getDLLRegisteredRoutines(fixture_dll())$.Call
  expect_identical(
    vapply(routines, `[[`, 0L, "numParameters"),
    c(owning_routine = 2L, unscoped_throw = 2L, header_version = 0L, decimal_of = 1L)
  )
  expect_error(
    .Call(fixture_routine("owning_routine"), "value"),
    "Incorrect number of arguments \\(1\\), expecting 2"
  )
})

test_that("what a throwing routine owns is freed, however often it throws", {
  owning <- fixture_routine("owning_routine")
  expect_identical(.Call(owning, "value", 10), 1L)
  outcomes <- list(
    std = cpp_classes("tarvelock_fixture::fixture_error"),
    rcpp_call = cpp_classes("Rcpp::exception"),
    int = c("simpleError", "error", "condition"),
    interrupt = "interrupt"
  )
  for (kind in names(outcomes)) {
    outcome <- function() {
      tryCatch(.Call(owning, kind, 1e4),
        error = class, interrupt = function(e) "interrupt"
      )
    }
    expect_identical(outcome(), outcomes[[kind]], label = kind)
    # A megabyte of string and 80 kB of vector a call: a leak of either
    # shows at once.
    growth <- memory_growth(function(n) for (i in seq_len(n)) outcome(), 300,
      heap_in_use = fixture_heap_in_use
    )
    if (!identical(Sys.getenv("TARVELOCK_UNDER_VALGRIND"), "true")) {
      expect_flat_memory(growth)
    }
    expect_identical(fixture_runtime_state(), clean_runtime, label = kind)
  }
})

test_that("a routine without the random-number scope maps exceptions the same", {
  unscoped <- fixture_routine("unscoped_throw")
  withr::local_preserve_seed()
  rm(".Random.seed", envir = globalenv())
  expect_identical(.Call(unscoped, "value", "ok"), "ok")
  # Nothing read or wrote the seed.
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  for (kind in c("rcpp_no_call", "std", "int", "unwind")) {
    arg <- path_arg(kind)
    expected <- tryCatch(throw_through_guard(kind, arg), error = identity)
    cnd <- tryCatch(.Call(unscoped, kind, arg), error = identity)
    expect_identical(class(cnd), class(expected), label = kind)
    expect_identical(conditionMessage(cnd), conditionMessage(expected), label = kind)
  }
  expect_identical(fixture_runtime_state(), clean_runtime)
})

test_that("a body that returns nothing gives NULL", {
  void_body <- fixture_routine("tarvelock_fixture_void_body")
  expect_null(.Call(void_body, "value", "ignored"))
  # The body does run.
  cnd <- tryCatch(.Call(void_body, "std", "from a void body"), error = identity)
  expect_identical(class(cnd), cpp_classes("tarvelock_fixture::fixture_error"))
  expect_identical(conditionMessage(cnd), "from a void body")
})

test_that("the header's version is the package's", {
  expect_identical(
    .Call(fixture_routine("header_version")),
    as.character(utils::packageVersion("tarvelock"))
  )
})

test_that("the header refuses what would leak, saying what to do instead", {
  built <- finish_header_build(start_header_build(c(
    "#include <tarvelock/call_guard.h>",
    "#include <string>",
    "SEXP takes_an_int(int) { return R_NilValue; }",
    "extern \"C\" SEXP owns_a_string(SEXP) {",
    "  std::string text(\"x\");",
    "  return tarvelock::guarded_call([text] { return Rf_mkString(text.c_str()); });",
    "}",
    "extern \"C\" SEXP owns_a_vector(SEXP x) {",
    "  Rcpp::NumericVector values(x);",
    "  return tarvelock::guarded_call([values] { return values; });",
    "}",
    "static const R_CallMethodDef table[] = {",
    "    TARVELOCK_CALL_METHOD(\"takes_an_int\", takes_an_int), {nullptr, nullptr, 0}};"
  ), "refused"))
  expect_null(built$lib)
  # Both captures and the routine are refused, each with its remedy.
  owned <- gregexpr("Capture SEXP handles only", built$output, fixed = TRUE)[[1]]
  expect_identical(sum(owned > 0), 2L)
  expect_match(built$output, "every argument of the routine is a SEXP", fixed = TRUE)
})
