# What the public header promises an author at compile time: it builds under
# every C++ standard an author may choose, it refuses what cannot work with
# a message that says what to do, and it adds none of its symbols to the
# author's dynamic symbol table.

test_that("a library on the guard builds and runs under every C++ standard", {
  source <- readLines(test_path("fixtures", "standards.cpp"))
  standards <- c(CXX11 = 201103, CXX14 = 201402, CXX17 = 201703, CXX20 = 202002)
  builds <- lapply(names(standards), function(std) {
    start_header_build(source, "standards", cxx_std = std)
  })
  names(builds) <- names(standards)
  for (std in names(standards)) {
    built <- finish_header_build(builds[[std]])
    expect_false(is.null(built$lib), label = paste(std, built$output))
    if (is.null(built$lib)) next
    dll <- dyn.load(built$lib)
    routine <- function(name) getNativeSymbolInfo(name, dll, withRegistrationInfo = TRUE)
    # The standard really in force, so that a build that fell back to R's
    # default cannot pass for another.
    expect_identical(.Call(routine("standard")), standards[[std]], label = std)
    expect_identical(.Call(routine("doubled"), 21), 42, label = std)
    expect_identical(.Call(routine("moved"), "kept"), "kept", label = std)
    expect_identical(.Call(routine("moved_value"), "kept"), "kept", label = std)
    cnd <- tryCatch(.Call(routine("refused"), "no"), error = identity)
    expect_identical(class(cnd), cpp_classes("std::invalid_argument"), label = std)
    expect_identical(conditionMessage(cnd), "no", label = std)
    dyn.unload(built$lib)
  }
})

test_that("the header refuses an include order that cannot build, saying what to do", {
  cases <- list(
    list(
      lines = c("#include <Rinternals.h>", "#include <tarvelock/call_guard.h>"),
      says = "Include <tarvelock/call_guard.h> first"
    ),
    list(
      # The umbrella hides the guard's symbols; a part included alone would not.
      lines = "#include <tarvelock/guarded_call.h>",
      says = "include <tarvelock/call_guard.h>, which includes this header"
    )
  )
  builds <- lapply(seq_along(cases), function(i) start_header_build(cases[[i]]$lines, "refused"))
  for (i in seq_along(cases)) {
    built <- finish_header_build(builds[[i]])
    expect_null(built$lib)
    expect_match(built$output, cases[[i]]$says, fixed = TRUE)
  }
  # Defining R_NO_REMAP first is the other way out that the message offers.
  built <- finish_header_build(start_header_build(c(
    "#define R_NO_REMAP", "#include <Rinternals.h>", "#include <tarvelock/call_guard.h>",
    "extern \"C\" SEXP id(SEXP x) { return tarvelock::guarded_call([x] { return x; }); }"
  ), "no_remap"))
  expect_false(is.null(built$lib), label = built$output)
})

test_that("no symbol of the guard reaches a library's dynamic symbol table", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "no nm to read a symbol table")
  libs <- c(
    tarvelock = getLoadedDLLs()[["tarvelock"]][["path"]],
    fixture = fixture_path()
  )
  for (name in names(libs)) {
    symbols <- system2(nm, c("-D", "--defined-only", "-C", shQuote(libs[[name]])),
      stdout = TRUE, timeout = 60
    )
    expect_gt(length(symbols), 0L)
    expect_identical(grep("tarvelock::", symbols, value = TRUE), character(0), label = name)
    # A GNU unique symbol (" u ") would keep the library mapped after
    # dyn.unload(), and an exported one would let another library's copy of
    # the guard stand in for this one's.
    expect_identical(grep(" u ", symbols, value = TRUE), character(0), label = name)
  }
})

test_that("two libraries on the header, one loaded globally, each keep their own guard", {
  # With local = FALSE, a library's symbols are found before those of any
  # library loaded later; a guard whose statics could be shared would
  # have the second library use the first one's.
  value <- expect_child_finished(in_child_with_helpers(function() {
    copies <- replicate(2, tempfile("library", fileext = .Platform$dynlib.ext))
    file.copy(fixture_path(), copies)
    dlls <- list(dyn.load(copies[[1]], local = FALSE), dyn.load(copies[[2]]))
    lapply(dlls, function(dll) {
      lapply(c("std", "rcpp_call", "int", "value"), function(kind) {
        got <- tryCatch(.Call(getNativeSymbolInfo("tarvelock_fixture_throw", dll), kind, "own"),
          error = function(e) c(class(e)[[1]], conditionMessage(e)))
        got
      })
    })
  }))
  expected <- list(
    c("tarvelock_fixture::fixture_error", "own"), c("Rcpp::exception", "own"),
    c("simpleError", "c++ exception (unknown reason)"), "own"
  )
  expect_identical(value, list(expected, expected))
})
