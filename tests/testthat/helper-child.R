# What can abort or hang R (an exception that escapes into R, a library
# loaded without what it needs) runs in a fresh R process with a time limit,
# so that a crash or a hang fails the test that caused it and the suite goes
# on.
#
# `code` is a quoted expression, evaluated at the child's top level; the
# named values in `globals` are defined there first, and `child_dir` names a
# directory of the child's own. Functions among the globals must not need
# their enclosing environment. The child writes its process id, then the
# value of `code`, each to a file that appears only once it is complete.
child_files <- function(code, globals) {
  dir <- tempfile("child")
  dir.create(dir)
  files <- as.list(file.path(dir, c("globals.rds", "value.rds", "child.R", "pid")))
  names(files) <- c("globals", "value", "script", "pid")
  saveRDS(c(globals, child_dir = dir), files$globals)
  complete <- function(write, path) {
    sprintf("%s; invisible(file.rename(%s, %s))",
      sprintf(write, deparse(paste0(path, ".part"))),
      deparse(paste0(path, ".part")), deparse(path)
    )
  }
  writeLines(c(
    complete("writeLines(as.character(Sys.getpid()), %s)", files$pid),
    sprintf("list2env(readRDS(%s), globalenv())", deparse(files$globals)),
    ".child_value <- {",
    deparse(code, width.cutoff = 500L),
    "}",
    complete("saveRDS(.child_value, %s)", files$value)
  ), files$script)
  c(files, dir = dir)
}

# Starts Rscript on the child's script. The child sees the same libraries;
# R CMD check's start-up file is not meant for it.
run_child_script <- function(files, ...) {
  withr::with_envvar(
    c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep), R_TESTS = ""),
    suppressWarnings(system2(
      file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(files$script)),
      ...
    ))
  )
}

# Runs the child to its end, or for `timeout` seconds at most. Returns its
# exit status (system2() reports the time limit as 124), everything it
# printed, and the value of `code` (NULL if it never finished).
in_child <- function(code, globals = list(), timeout = 60) {
  files <- child_files(code, globals)
  on.exit(unlink(files$dir, recursive = TRUE))
  output <- run_child_script(files,
    stdout = TRUE, stderr = TRUE, timeout = timeout
  )
  status <- attr(output, "status")
  list(
    status = if (is.null(status)) 0L else status,
    output = output,
    value = if (file.exists(files$value)) readRDS(files$value)
  )
}

# The child exited normally (not by an abort, a signal or the time limit)
# and finished its code.
expect_child_finished <- function(child) {
  expect(
    child$status == 0L && !is.null(child$value),
    paste0(
      "the child R process exited with status ", child$status, ":\n",
      paste(utils::tail(child$output, 20), collapse = "\n")
    )
  )
  invisible(child$value)
}

# For a child that the test talks to while it runs: starts it in the
# background, with its output in a file, and gives the test `wait_for()` to
# wait, for a bounded time, until a file appears.
start_child <- function(code, globals = list()) {
  files <- child_files(code, globals)
  files$log <- file.path(files$dir, "output.txt")
  run_child_script(files, stdout = files$log, stderr = files$log, wait = FALSE)
  files
}

wait_for <- function(path, timeout = 30) {
  deadline <- Sys.time() + timeout
  while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.02)
  file.exists(path)
}
