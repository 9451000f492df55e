# What planted-faults.R and mutants.R share: running a child R
# on a copy of the package, and reading what its suite said.

run <- function(command, args, timeout, log, env = character()) {
  suppressWarnings(system2(command, args, stdout = log, stderr = log, timeout = timeout, env = env))
}

# The environment of a child R whose home is `r_home`: the libraries of
# `lib_path` and its own base packages, and nothing of the R that runs this
# script. Rscript exports that R's home and its site and user libraries, and
# a debugging R that inherited them would load Debian's builds of base
# packages (tools, parallel) and of Rcpp instead of its own.
child_env <- function(r_home, lib_path) {
  c(
    paste0("R_HOME=", shQuote(r_home)), "R_LIBS_SITE=", "R_LIBS_USER=",
    paste0("R_LIBS=", shQuote(paste(lib_path, collapse = .Platform$path.sep))), "R_TESTS="
  )
}

# The first failure that run-tests.R --fail-fast reported, as
# "file:line test", or NULL.
first_failure <- function(output) {
  failed <- grep("^(Failure|Error) \\(", output, value = TRUE)
  if (!length(failed)) return(NULL)
  sub("^(Failure|Error) \\((.*?)\\): ", "\\2 ", failed[[1]], perl = TRUE)
}

# The test that was running when the suite was stopped, or NULL.
last_running <- function(output) {
  running <- grep("^Running: ", output, value = TRUE)
  if (!length(running)) return(NULL)
  sub("^Running: ", "", tail(running, 1))
}
