# Runs the package's whole test suite against the tarvelock installed in the
# first library on .libPaths(). Ends with the line "N passed, N failed"
# (expectations, with each test that errored counted as failed), and exits
# non-zero if any failed. With --fail-fast it stops at the first failure
# instead, naming the test: that is all the planted-fault self-test needs.
# --first=NAME (with --fail-fast) runs the test file that testthat's filter
# NAME selects before the others.
args <- commandArgs(trailingOnly = TRUE)

fail_fast_reporter <- R6::R6Class("FailFastReporter",
  inherit = testthat::Reporter,
  public = list(
    # Said as each test starts, so that when a hang makes the caller stop the
    # run, the last of these names the test that ran out of time.
    start_test = function(context, test) {
      cat(sprintf("Running: %s\n", test))
    },
    add_result = function(context, test, result) {
      if (inherits(result, c("expectation_failure", "expectation_error"))) {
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
results <- as.data.frame(testthat::test_dir(
  args[[1]],
  package = "tarvelock", load_package = "installed", stop_on_failure = FALSE
))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
if (failed > 0) quit(status = 1)
