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
    resolves <- is.loaded(name, PACKAGE = "tarvelock")
    expect_false(resolves, label = name)
    expect_error(getNativeSymbolInfo(name, "tarvelock"), "no such symbol")
    # Calling a symbol that resolves would run a function that is not a
    # `.Call` routine at all, and crash R instead of failing this test.
    if (!resolves) {
      expect_error(.Call(name, PACKAGE = "tarvelock"), "not available for .Call")
    }
  }
})

test_that("dyn.unload() unmaps the library and the fixture built on its guard", {
  skip_if_not(file.exists("/proc/self/maps"), "no process memory map to read")
  libs <- c(
    tarvelock = getLoadedDLLs()[["tarvelock"]][["path"]],
    fixture = fixture_path()
  )
  child <- in_child(function(libs) {
    mapped <- function(lib) {
      any(grepl(normalizePath(lib), readLines("/proc/self/maps"), fixed = TRUE))
    }
    lapply(libs, function(lib) {
      dll <- dyn.load(lib)
      # Calls through the guard, so that its one-time state is set.
      routine <- names(getDLLRegisteredRoutines(dll)$.Call)
      if (length(routine) == 1) {
        .Call(getNativeSymbolInfo(routine, dll))
      } else {
        .Call(getNativeSymbolInfo("tarvelock_fixture_throw", dll), "value", 1)
      }
      loaded <- mapped(lib)
      dyn.unload(lib)
      c(loaded = loaded, after_unload = mapped(lib))
    })
  }, list(libs = libs))
  expect_identical(expect_child_finished(child), list(
    tarvelock = c(loaded = TRUE, after_unload = FALSE),
    fixture = c(loaded = TRUE, after_unload = FALSE)
  ))
})
