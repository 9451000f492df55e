# The fixture is a small library of throwing bodies that run through the
# package's installed call guard header. It is compiled once per test run,
# on first use, and unloaded when the run ends.
fixture_env <- new.env(parent = emptyenv())

# Builds and loads the fixture on first use; returns its loaded library. A
# child R process that the suite starts loads the one this run built, which
# the option names; a caller that has built it already (the mutation run)
# names it in TARVELOCK_FIXTURE.
fixture_dll <- function() {
  built <- getOption("tarvelock.fixture", Sys.getenv("TARVELOCK_FIXTURE", unset = NA))
  # An empty TARVELOCK_FIXTURE names no library, as an unset one does.
  if (is.na(built) || !nzchar(built)) built <- NULL
  if (is.null(fixture_env$dll) && !is.null(built)) {
    fixture_env$dll <- dyn.load(built)
  }
  if (is.null(fixture_env$dll)) {
    dir <- tempfile("guard_fixture")
    dir.create(dir)
    src <- file.path(dir, "guard_fixture.cpp")
    file.copy(test_path("fixtures", "guard_fixture.cpp"), src)
    lib <- file.path(dir, paste0("guard_fixture", .Platform$dynlib.ext))
    out <- withr::with_dir(dir, withr::with_envvar(
      c(PKG_CPPFLAGS = header_include_flags()),
      system2(
        file.path(R.home("bin"), "R"),
        c("CMD", "SHLIB", "-o", basename(lib), basename(src)),
        stdout = TRUE, stderr = TRUE, timeout = 300
      )
    ))
    if (!file.exists(lib)) {
      stop("the guard fixture did not build:\n", paste(out, collapse = "\n"))
    }
    fixture_env$dll <- dyn.load(lib)
    if (is_testing()) withr::defer(dyn.unload(lib), teardown_env())
  }
  fixture_env$dll
}

# The flags that compile code against the installed headers of tarvelock
# and Rcpp, as an author's package gets them from LinkingTo.
header_include_flags <- function() {
  includes <- c(
    system.file("include", package = "tarvelock"),
    system.file("include", package = "Rcpp")
  )
  paste(paste0("-I", shQuote(includes)), collapse = " ")
}

# Starts R CMD SHLIB on `lines` as a C++ file of its own directory, compiled
# against the installed headers under the C++ standard `cxx_std` (as a
# package's Makevars chooses one), or R's default. Builds run side by side;
# finish_header_build() waits for one.
start_header_build <- function(lines, name, cxx_std = NULL) {
  dir <- tempfile(name)
  dir.create(dir)
  writeLines(lines, file.path(dir, paste0(name, ".cpp")))
  if (!is.null(cxx_std)) {
    writeLines(paste("CXX_STD =", cxx_std), file.path(dir, "Makevars"))
  }
  process <- callr::rcmd_bg("SHLIB", paste0(name, ".cpp"),
    wd = dir, env = c(callr::rcmd_safe_env(), PKG_CPPFLAGS = header_include_flags()),
    stdout = file.path(dir, "build.log"), stderr = "2>&1"
  )
  list(process = process, dir = dir,
    lib = file.path(dir, paste0(name, .Platform$dynlib.ext)))
}

# Waits for a build, at most `timeout` seconds; returns what it printed, and
# the library, or NULL when it did not build.
finish_header_build <- function(build, timeout = 300) {
  build$process$wait(timeout * 1000)
  if (build$process$is_alive()) {
    build$process$kill_tree()
    stop("R CMD SHLIB ran out of its ", timeout, " s in ", build$dir)
  }
  list(
    output = paste(readLines(file.path(build$dir, "build.log"), warn = FALSE), collapse = "\n"),
    lib = if (file.exists(build$lib)) build$lib
  )
}

fixture_path <- function() fixture_dll()[["path"]]

fixture_symbol <- function() {
  if (is.null(fixture_env$symbol)) {
    fixture_env$symbol <- getNativeSymbolInfo(
      "tarvelock_fixture_throw", fixture_dll()
    )
  }
  fixture_env$symbol
}

# A routine of the fixture's table, with its registration, so that R checks
# the number of arguments.
fixture_routine <- function(name) {
  getNativeSymbolInfo(name, fixture_dll(), withRegistrationInfo = TRUE)
}

# Bytes of the C++ heap in use, or NA where the C library cannot tell.
fixture_heap_in_use <- function() {
  .Call(getNativeSymbolInfo("tarvelock_fixture_heap_in_use", fixture_dll()))
}

# The same, once R's own garbage is collected: R's vectors come from the C
# heap too, and only what C++ kept should count.
settled_heap_in_use <- function() {
  for (i in 1:3) gc(full = TRUE)
  fixture_heap_in_use()
}

# c(handled, in_flight): what the C++ run time still counts as the
# exception being handled and as exceptions in flight. Both stay 0 unless a
# path left a catch handler or a destructor by longjmp.
fixture_runtime_state <- function() {
  .Call(getNativeSymbolInfo("tarvelock_fixture_runtime_state", fixture_dll()))
}
clean_runtime <- c(handled = 0L, in_flight = 0L)

# Calls one of the fixture's routines by its C name.
fixture_call <- function(name, ...) {
  .Call(getNativeSymbolInfo(name, fixture_dll()), ...)
}

# The seed that `draws` uniforms take `seed` to.
seed_after <- function(seed, draws) {
  assign(".Random.seed", seed, envir = globalenv())
  stats::runif(draws)
  get(".Random.seed", envir = globalenv())
}

# Runs one throwing body through the guard. `arg` is the message for the
# exception kinds, and the R call to evaluate for the unwind kinds.
throw_through_guard <- function(kind, arg = "boom") {
  .Call(fixture_symbol(), kind, arg)
}

# Every fixture path that ends in an R error, and the argument it takes.
error_paths <- c(
  "rcpp_call", "rcpp_no_call", "std", "int", "unwind", "unwind_sentinel"
)
path_arg <- function(kind) {
  if (startsWith(kind, "unwind")) raise_r_side_error else "boom"
}

# What an error path ends in, without the parts that depend on where in R it
# was called from (the C++ stack trace holds R's own frames). `run` gets the
# bare call, everything it needs made beforehand: gctorture's tests torture
# the call alone.
error_outcome <- function(kind, run = identity) {
  throw <- fixture_symbol()
  arg <- path_arg(kind)
  cnd <- tryCatch(run(.Call(throw, kind, arg)), error = identity)
  list(class = class(cnd), message = conditionMessage(cnd))
}

# Throws the interrupt exception `times` times with interrupts suspended, so
# that each throw returns; R then delivers one interrupt at its next check.
interrupt_through_guard <- function(times = 1L) {
  value <- "not returned"
  delivered <- tryCatch(
    {
      suspendInterrupts(
        for (i in seq_len(times)) value <- throw_through_guard("interrupt")
      )
      Sys.sleep(0.01)
      "never delivered"
    },
    interrupt = identity
  )
  list(value = value, delivered = delivered)
}
