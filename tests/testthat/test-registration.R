routine <- function() tarvelock:::`_tarvelock_rcpp_hello_world`

test_that("R knows exactly one routine: a .Call with no arguments", {
  routines <- getDLLRegisteredRoutines("tarvelock")
  expect_identical(
    lengths(routines),
    c(.C = 0L, .Call = 1L, .Fortran = 0L, .External = 0L)
  )
  expect_identical(names(routines$.Call), "_tarvelock_rcpp_hello_world")
  expect_identical(routines$.Call[[1]]$numParameters, 0L)
  expect_s3_class(routine(), "NativeSymbolInfo")
  expect_false(getLoadedDLLs()[["tarvelock"]][["dynamicLookup"]])
})

test_that("R refuses a .Call with arguments before the routine runs", {
  expect_error(.Call(routine(), 1), "Incorrect number of arguments \\(1\\)")
  expect_error(.Call(routine(), 1, 2), "Incorrect number of arguments \\(2\\)")
})

test_that("only the registered name resolves; no other exported symbol does", {
  expect_identical(
    .Call("_tarvelock_rcpp_hello_world", PACKAGE = "tarvelock"),
    rcpp_hello_world()
  )
  exported <- c("rcpp_hello_world", "_Z16rcpp_hello_worldv", "R_init_tarvelock")
  for (name in exported) {
    expect_false(is.loaded(name, PACKAGE = "tarvelock"))
    expect_error(.Call(name, PACKAGE = "tarvelock"), "not available for .Call")
    expect_error(getNativeSymbolInfo(name, "tarvelock"), "no such symbol")
  }
})
