# Runs the package's whole test suite against the tarvelock installed in the
# first library on .libPaths(), and exits non-zero if any test fails.
args <- commandArgs(trailingOnly = TRUE)
testthat::test_dir(
  args[[1]],
  package = "tarvelock",
  load_package = "installed",
  stop_on_failure = TRUE
)
