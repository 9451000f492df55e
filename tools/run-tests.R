# Runs the package's whole test suite against the tarvelock installed in the
# first library on .libPaths(). Ends with the line "N passed, N failed"
# (expectations, with each test that errored counted as failed), and exits
# non-zero if any failed.
args <- commandArgs(trailingOnly = TRUE)
results <- as.data.frame(testthat::test_dir(
  args[[1]],
  package = "tarvelock",
  load_package = "installed",
  stop_on_failure = FALSE
))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
if (failed > 0) quit(status = 1)
