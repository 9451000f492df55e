# An edited copy of the package, built and tested by a child R: what the
# mutation run does for each generated mutant and each planted fault. An
# edit is a list with `file` (relative to the package's root) and the
# characters [from, to] of that file replaced by `by`.

run <- function(command, args, timeout, log, env = character()) {
  suppressWarnings(system2(command, args, stdout = log, stderr = log, timeout = timeout, env = env))
}

# The environment of a child R whose home is `r_home`: the libraries of
# `lib_path` and its own base packages, and nothing of the R that runs this
# script. Rscript exports that R's home and its site and user libraries, and
# a debugging R that inherited them would load Debian's builds of base
# packages (tools, parallel) and of Rcpp instead of its own. Empty site and
# user libraries would not do: an R then takes its defaults, which for the
# debugging R include the machine's site library of Debian's builds.
child_env <- function(r_home, lib_path) {
  c(
    paste0("R_HOME=", shQuote(r_home)),
    # As debug-r.sh says, for the debugging R.
    if (normalizePath(r_home) != normalizePath(R.home())) "TARVELOCK_DEBUG_R=true",
    paste0("R_LIBS_SITE=", shQuote(file.path(r_home, "site-library"))),
    paste0("R_LIBS_USER=", shQuote(file.path(r_home, "no-user-library"))),
    paste0("R_LIBS=", shQuote(paste(lib_path, collapse = .Platform$path.sep))), "R_TESTS="
  )
}

# A fresh copy of the package at `root` in `copy`, without what a build in
# the working tree left behind.
copy_package <- function(root, copy, leave_out = character(0)) {
  dir.create(copy, recursive = TRUE)
  files <- setdiff(list.files(root, all.files = TRUE, no.. = TRUE), c(".git", leave_out))
  file.copy(file.path(root, files), copy, recursive = TRUE)
  unlink(Sys.glob(file.path(copy, "src", c("*.o", "*.so"))))
}

# Copies the package at `root` into `dir`, plants the edit when there is
# one, and builds the package and the test fixture against it, on the
# debugging R whose home is `debug_r_home`, or on the R that runs this script
# when that is NA. Returns where everything is, with `failed` set to what
# did not compile.
build_copy <- function(root, dir, edit, debug_r_home = NA) {
  copy <- file.path(dir, "tarvelock")
  copy_package(root, copy)
  if (!is.null(edit)) {
    target <- file.path(copy, edit$file)
    text <- paste(readLines(target, warn = FALSE), collapse = "\n")
    writeLines(paste0(substr(text, 1L, edit$from - 1L), edit$by, substr(text, edit$to + 1L, nchar(text))), target)
  }
  r_home <- if (is.na(debug_r_home)) R.home() else debug_r_home
  r <- file.path(r_home, "bin", "R")
  # The debugging R has a library of its own for Rcpp, built by it, and
  # takes testthat and withr from Debian's site library.
  libs <- if (is.na(debug_r_home)) .libPaths() else c(file.path(debug_r_home, "rcpp-library"), "/usr/lib/R/site-library")
  lib <- file.path(dir, "lib")
  dir.create(lib)
  b <- list(
    root = root, copy = copy, r = r, log = file.path(dir, "log.txt"),
    env = child_env(r_home, c(lib, libs)),
    so = c(file.path(lib, "tarvelock", "libs", "tarvelock.so"), file.path(dir, "fixture", "guard_fixture.so"))
  )
  if (run(r, c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(copy)), 600, b$log, b$env) != 0) {
    b$failed <- "the package"
    return(b)
  }
  fixture_dir <- dirname(b$so[[2]])
  dir.create(fixture_dir)
  file.copy(file.path(copy, "tests", "testthat", "fixtures", "guard_fixture.cpp"), fixture_dir)
  includes <- c(file.path(lib, "tarvelock", "include"), file.path(dirname(find.package("Rcpp", lib.loc = libs)), "Rcpp", "include"))
  status <- run(r, c("CMD", "SHLIB", "-o", shQuote(b$so[[2]]),
    shQuote(file.path(fixture_dir, "guard_fixture.cpp"))), 300, b$log,
    c(b$env, paste0("PKG_CPPFLAGS=", shQuote(paste(paste0("-I", includes), collapse = " "))))
  )
  if (status != 0) b$failed <- "the test fixture"
  b
}

# Runs the whole suite on a built copy, stopping at its first failure, and
# says how it ended: "passed", "timed out" (with the test that was running,
# if any had named itself) or "failed" (with the first failure, or how R
# died).
run_suite <- function(b, limit, first = NA) {
  status <- run(b$r, c("--vanilla", "-s", "-f", shQuote(file.path(b$root, "tools", "checks", "run-tests.R")),
    "--args", shQuote(file.path(b$copy, "tests", "testthat")), "--fail-fast",
    if (!is.na(first)) paste0("--first=", first)), limit, b$log,
    c(b$env, paste0("TARVELOCK_FIXTURE=", shQuote(b$so[[2]])))
  )
  output <- readLines(b$log, warn = FALSE)
  if (status == 0) return(c("passed", ""))
  if (status == 124) {
    running <- last_running(output)
    return(c("timed out", if (is.null(running)) "" else running))
  }
  failed <- first_failure(output)
  if (!is.null(failed)) return(c("failed", failed))
  last <- tail(output[nzchar(trimws(output))], 1)
  c("failed", sprintf("R died (status %d): %s", status, substr(last, 1, 60)))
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

# The machine code of a built library, without what differs from one build
# directory to the next (debugging information, symbol tables, build id).
object_code <- function(so) {
  stripped <- tempfile(fileext = ".so")
  on.exit(unlink(stripped))
  status <- system2("objcopy", c("--strip-all", "--remove-section=.note.gnu.build-id", shQuote(so), shQuote(stripped)))
  if (status != 0) stop("objcopy failed on ", so)
  unname(tools::md5sum(stripped))
}

# How many copies to build and test at once: the CPUs this process may run
# on (on a shared machine, fewer than it has), at most `jobs`, and room for
# each, `memory` bytes: one of the suite's tests throws a 2 GB message, and
# 4 GB leaves room for two such at once. The message lasts a second, so
# many copies rarely hold one together, and a maintainer who watches the
# machine may give each less.
copies_at_once <- function(jobs = NA, memory = 4e9) {
  cores <- max(1L, length(parallel::mcaffinity()))
  if (!is.na(jobs)) cores <- min(cores, jobs)
  meminfo <- if (file.exists("/proc/meminfo")) readLines("/proc/meminfo") else character(0)
  available <- as.numeric(sub("\\D*(\\d+).*", "\\1", grep("^MemAvailable:", meminfo, value = TRUE))) * 1024
  if (length(available) == 1 && !is.na(available)) cores <- max(1L, min(cores, floor(available / memory)))
  cores
}
