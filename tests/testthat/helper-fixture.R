# The fixture is a small library of throwing bodies that run through the
# package's installed call guard header. It is compiled once per test run,
# on first use, and unloaded when the run ends.
fixture_env <- new.env(parent = emptyenv())

fixture_symbol <- function() {
  if (is.null(fixture_env$symbol)) {
    dir <- tempfile("guard_fixture")
    dir.create(dir)
    src <- file.path(dir, "guard_fixture.cpp")
    file.copy(test_path("fixtures", "guard_fixture.cpp"), src)
    lib <- file.path(dir, paste0("guard_fixture", .Platform$dynlib.ext))
    includes <- c(
      system.file("include", package = "tarvelock"),
      system.file("include", package = "Rcpp")
    )
    flags <- paste(paste0("-I", shQuote(includes)), collapse = " ")
    out <- withr::with_dir(dir, withr::with_envvar(
      c(PKG_CPPFLAGS = flags),
      system2(
        file.path(R.home("bin"), "R"),
        c("CMD", "SHLIB", "-o", basename(lib), basename(src)),
        stdout = TRUE, stderr = TRUE
      )
    ))
    if (!file.exists(lib)) {
      stop("the guard fixture did not build:\n", paste(out, collapse = "\n"))
    }
    dll <- dyn.load(lib)
    if (is_testing()) withr::defer(dyn.unload(lib), teardown_env())
    fixture_env$symbol <- getNativeSymbolInfo("tarvelock_fixture_throw", dll)
  }
  fixture_env$symbol
}

# Runs one throwing body through the guard. `arg` is the message for the
# exception kinds, and the R call to evaluate for the unwind kinds.
throw_through_guard <- function(kind, arg = "boom") {
  .Call(fixture_symbol(), kind, arg)
}
