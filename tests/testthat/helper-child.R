# What can abort or hang R (an exception that escapes into R, a library
# loaded without what it needs) runs in a fresh R process with a time limit,
# so that a crash or a hang fails the test that caused it and the suite goes
# on.
#
# `code` is a quoted expression, evaluated at the child's top level; the
# named values in `globals` are defined there first. Functions among them
# must not need their enclosing environment. Returns the child's exit status,
# everything it printed, and the value of `code` (NULL if it never finished).
in_child <- function(code, globals = list(), timeout = 60) {
  dir <- tempfile("child")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, c("globals.rds", "value.rds", "child.R"))
  saveRDS(globals, files[[1]])
  writeLines(c(
    sprintf("list2env(readRDS(%s), globalenv())", deparse(files[[1]])),
    ".child_value <- {",
    deparse(code, width.cutoff = 500L),
    "}",
    sprintf("saveRDS(.child_value, %s)", deparse(files[[2]]))
  ), files[[3]])
  # The child sees the same libraries; R CMD check's start-up file is not
  # meant for it.
  output <- withr::with_envvar(
    c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep), R_TESTS = ""),
    suppressWarnings(system2(
      file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(files[[3]])),
      stdout = TRUE, stderr = TRUE, timeout = timeout
    ))
  )
  status <- attr(output, "status")
  list(
    status = if (is.null(status)) 0L else status,
    output = output,
    value = if (file.exists(files[[2]])) readRDS(files[[2]])
  )
}

# The child exited normally (not by an abort, a signal or the time limit,
# which system2() reports as status 124) and finished its code.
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
