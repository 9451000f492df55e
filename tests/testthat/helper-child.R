# What can abort or hang R (an exception that escapes into R, a library
# loaded without what it needs, a collection at every allocation) runs in a
# fresh R process through callr, with a time limit, so that a crash or a
# hang fails the test that caused it, says so, and the suite goes on.
#
# `fun` is self-contained: it gets what it needs through `args`. Functions
# among the args must not need their enclosing environment.

child_env <- function() c(callr::rcmd_safe_env(), R_TESTS = "")

# valgrind watches this process only: what a child does, it never sees, and
# the builds that run the suite without valgrind test the child's results.
# So under valgrind a test ends where it would start a child, keeping what
# it checked in this process before.
skip_child_under_valgrind <- function() {
  skip_if(identical(Sys.getenv("TARVELOCK_UNDER_VALGRIND"), "true"),
    "valgrind does not watch a child process")
}

# Runs `fun(...)` to its end, or for `timeout` seconds at most. Returns its
# value, or NULL and the error: the child's own R error, its death or the
# time limit, with the tail of what it printed.
in_child <- function(fun, args = list(), timeout = 120) {
  skip_child_under_valgrind()
  log <- tempfile("child", fileext = ".txt")
  on.exit(unlink(log))
  tryCatch(
    list(value = callr::r(fun, args,
      libpath = .libPaths(), env = child_env(), timeout = timeout,
      stdout = log, stderr = "2>&1"
    )),
    error = function(e) {
      printed <- if (file.exists(log)) utils::tail(readLines(log, warn = FALSE), 20)
      list(error = paste(c(conditionMessage(e), printed), collapse = "\n"))
    }
  )
}

# The child finished its code: it did not abort, die of a signal, raise an
# R error or run out of its time.
expect_child_finished <- function(child) {
  expect(is.null(child$error), paste0("the child R process failed: ", child$error))
  invisible(child$value)
}

# Runs `fun(...)` in a child that has the test helpers and the guard fixture
# already built by this run, for what would take this process down or hang
# it. `fun`'s environment becomes the child's global one, where the helpers
# are.
in_child_with_helpers <- function(fun, args = list(), timeout = 120) {
  environment(fun) <- globalenv()
  in_child(function(helpers, fixture, fun, args) {
    for (helper in helpers) sys.source(helper, globalenv())
    options(tarvelock.fixture = fixture)
    do.call(fun, args)
  }, list(
    helpers = normalizePath(list.files(test_path(), "^helper-.*\\.R$", full.names = TRUE)),
    fixture = fixture_path(), fun = fun, args = args
  ), timeout = timeout)
}

# For a child that the test talks to while it runs: started in the
# background; the test waits on it with `wait_for()`, for a bounded time,
# until a file appears, and `finish_child()` collects it.
start_child <- function(fun, args = list()) {
  skip_child_under_valgrind()
  log <- tempfile("child", fileext = ".txt")
  process <- callr::r_bg(fun, args,
    libpath = .libPaths(), env = child_env(), stdout = log, stderr = "2>&1"
  )
  list(process = process, log = log)
}

wait_for <- function(path, timeout = 30) {
  deadline <- Sys.time() + timeout
  while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.02)
  file.exists(path)
}

# Waits at most `timeout` seconds for the child's value; kills it if it is
# still running then. Returns the same as in_child().
finish_child <- function(child, timeout = 60) {
  on.exit(unlink(child$log))
  child$process$wait(timeout * 1000)
  if (child$process$is_alive()) {
    child$process$kill()
    return(list(error = paste(c(
      sprintf("still running after %d s, killed", timeout),
      utils::tail(readLines(child$log, warn = FALSE), 20)
    ), collapse = "\n")))
  }
  tryCatch(list(value = child$process$get_result()), error = function(e) {
    list(error = paste(c(
      conditionMessage(e), utils::tail(readLines(child$log, warn = FALSE), 20)
    ), collapse = "\n"))
  })
}
