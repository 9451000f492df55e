# Runs the package's whole test suite against the tarvelock installed in the
# first library on .libPaths(). Ends with the line "N passed, N failed"
# (expectations, with each test that errored counted as failed), and exits
# non-zero if any failed. With --fail-fast it stops at the first failure
# instead, naming the test: that is all the planted-fault self-test needs.
# --first=NAME (with --fail-fast) runs the test file that testthat's filter
# NAME selects before the others.
args <- commandArgs(trailingOnly = TRUE)

# A failed expectation, or a test that errored.
failed_result <- function(result) inherits(result, c("expectation_failure", "expectation_error"))

fail_fast_reporter <- R6::R6Class("FailFastReporter",
  inherit = testthat::Reporter,
  public = list(
    # Said as each test starts, so that when a hang makes the caller stop the
    # run, the last of these names the test that ran out of time.
    start_test = function(context, test) {
      cat(sprintf("Running: %s\n", test))
    },
    add_result = function(context, test, result) {
      if (failed_result(result)) {
        where <- result$srcref
        where <- if (is.null(where)) "?" else {
          paste0(basename(attr(where, "srcfile")$filename), ":", where[[1]])
        }
        cat(sprintf("Failure (%s): %s\n%s\n", where, test, conditionMessage(result)))
        quit(status = 1)
      }
    }
  )
)

if ("--fail-fast" %in% args) {
  # One file after another, here, so that the first failure stops the run.
  Sys.setenv(TESTTHAT_PARALLEL = "false")
  first <- sub("^--first=", "", grep("^--first=", args, value = TRUE))
  fail_fast <- function(...) {
    testthat::test_dir(args[[1]],
      package = "tarvelock", load_package = "installed",
      reporter = fail_fast_reporter$new(), stop_on_failure = FALSE, ...
    )
  }
  if (length(first)) {
    fail_fast(filter = paste0("^", first, "$"))
    fail_fast(filter = paste0("^", first, "$"), invert = TRUE)
  } else {
    fail_fast()
  }
  quit(status = 0)
}
# The whole suite runs its files side by side, one testthat worker per core
# this process may use (TESTTHAT_CPUS, or TESTTHAT_PARALLEL=false, say
# otherwise). valgrind watches this process only, so under it the files
# run here, one after another. The test fixture is built once, here, for
# every worker.
if (!nzchar(Sys.getenv("TESTTHAT_PARALLEL"))) {
  under_valgrind <- identical(Sys.getenv("TARVELOCK_UNDER_VALGRIND"), "true")
  cores <- length(parallel::mcaffinity())
  Sys.setenv(TESTTHAT_PARALLEL = if (under_valgrind || cores < 2) "false" else "true")
  if (!nzchar(Sys.getenv("TESTTHAT_CPUS"))) Sys.setenv(TESTTHAT_CPUS = cores)
}
if (Sys.getenv("TESTTHAT_PARALLEL") == "true" && !nzchar(Sys.getenv("TARVELOCK_FIXTURE"))) {
  helpers <- new.env()
  tests <- normalizePath(args[[1]])
  suppressPackageStartupMessages(library(testthat))
  withr::with_dir(dirname(dirname(tests)), {
    sys.source(file.path(tests, "helper-fixture.R"), helpers)
    Sys.setenv(TARVELOCK_FIXTURE = helpers$fixture_path())
  })
}
# Counted as each result comes: with the files side by side, the results
# that test_dir() returns may file some expectations under another test.
tally_reporter <- R6::R6Class("TallyReporter",
  inherit = testthat::Reporter,
  public = list(
    passed = 0L, failed = 0L,
    add_result = function(context, test, result) {
      if (inherits(result, "expectation_success")) self$passed <- self$passed + 1L
      if (failed_result(result)) self$failed <- self$failed + 1L
    }
  )
)
tally <- tally_reporter$new()
testthat::test_dir(
  args[[1]],
  package = "tarvelock", load_package = "installed", stop_on_failure = FALSE,
  reporter = testthat::MultiReporter$new(list(testthat::ProgressReporter$new(), tally))
)
cat(sprintf("%d passed, %d failed\n", tally$passed, tally$failed))
if (tally$failed > 0) quit(status = 1)
