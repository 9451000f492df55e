test_that("a call leaves the random-number stream where it was", {
  withr::local_preserve_seed()
  set.seed(20261222)
  expected <- runif(3)
  set.seed(20261222)
  rcpp_hello_world()
  expect_identical(runif(3), expected)
})

test_that("a call with no seed yet leaves one behind: the scope was left", {
  withr::local_preserve_seed()
  # A fresh R, such as a parallel test worker, may have none to remove.
  suppressWarnings(rm(".Random.seed", envir = globalenv()))
  rcpp_hello_world()
  expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

# Each way out of a guarded body that has drawn one uniform in C++, and how
# R code takes it. The scope must be left on every one, or the next draw in R
# repeats the one made in C++.
ways_out <- list(
  returns = function() throw_through_guard("draw+value", "ok"),
  rcpp_exception = function() try(throw_through_guard("draw+rcpp_call"), silent = TRUE),
  std_exception = function() try(throw_through_guard("draw+std"), silent = TRUE),
  unknown_type = function() try(throw_through_guard("draw+int"), silent = TRUE),
  r_unwind = function() try(throw_through_guard("draw+unwind", raise_r_side_error), silent = TRUE),
  interrupt_deferred = function() {
    tryCatch(
      {
        suspendInterrupts(throw_through_guard("draw+interrupt"))
        Sys.sleep(0.01)
      },
      interrupt = function(e) NULL
    )
  },
  interrupt_jumps = function() {
    tryCatch(throw_through_guard("draw+interrupt"), interrupt = function(e) NULL)
  },
  warning_caught = function() {
    tryCatch(throw_through_guard("draw+warn", "careful"), warning = function(w) NULL)
  },
  warning_as_error = function() {
    withr::local_options(warn = 2)
    try(throw_through_guard("draw+warn", "careful"), silent = TRUE)
  },
  warning_muffled = function() {
    withCallingHandlers(throw_through_guard("draw+warn", "careful"),
      warning = function(w) invokeRestart("muffleWarning")
    )
  }
)

test_that("every way out of a body continues the stream where its draw left it", {
  withr::local_preserve_seed()
  for (way in names(ways_out)) {
    set.seed(42)
    expected <- runif(2)
    set.seed(42)
    ways_out[[way]]()
    expect_identical(runif(1), expected[[2]], label = way)
  }
})

test_that("the scope reads the seed as it is now, and only in the scope", {
  withr::local_preserve_seed()
  # A seed put back by hand, as withr does: R's own state still holds the
  # draws since, and only the scope's reading of .Random.seed brings the
  # body's draw back to it.
  set.seed(7)
  saved <- .Random.seed
  runif(5)
  assign(".Random.seed", saved, envir = globalenv())
  throw_through_guard("draw+value", "ok")
  expect_identical(.Random.seed, seed_after(saved, 1))

  # A routine without the scope must not touch the seed at all: reads of
  # it are counted.
  reads <- 0
  seed <- .Random.seed
  rm(".Random.seed", envir = globalenv())
  makeActiveBinding(".Random.seed", function(value) {
    if (missing(value)) reads <<- reads + 1 else seed <<- value
    seed
  }, globalenv())
  withr::defer(rm(".Random.seed", envir = globalenv()))
  .Call(fixture_routine("unscoped_throw"), "value", "ok")
  expect_identical(reads, 0)
})

test_that("a library's first call touches the seed only as its scope does", {
  # The first call prepares the guard, which fills Rcpp's caches of its
  # scope routines with the synchronisation with R's seed suspended: a
  # first call without the scope reads and writes nothing, and one with it
  # reads the seed once and writes it once. A seed put back by hand shows a
  # write of R's own state, which has moved on since.
  value <- expect_child_finished(in_child_with_helpers(function(path) {
    first_call <- function(name) {
      set.seed(7)
      saved <- .Random.seed
      runif(5)
      seed <- saved
      reads <- writes <- 0
      rm(".Random.seed", envir = globalenv())
      makeActiveBinding(".Random.seed", function(value) {
        if (missing(value)) {
          reads <<- reads + 1
        } else {
          writes <<- writes + 1
          seed <<- value
        }
        seed
      }, globalenv())
      copy <- tempfile("cold", fileext = .Platform$dynlib.ext)
      file.copy(path, copy)
      dll <- dyn.load(copy)
      got <- .Call(getNativeSymbolInfo(name, dll), "value", "first")
      rm(".Random.seed", envir = globalenv())
      list(got = got, reads = reads, writes = writes, kept = identical(seed, saved))
    }
    list(
      unscoped = first_call("tarvelock_fixture_unscoped"),
      scoped = first_call("tarvelock_fixture_throw")
    )
  }, list(path = fixture_path())))
  expect_identical(value$unscoped, list(got = "first", reads = 0, writes = 0, kept = TRUE))
  expect_identical(value$scoped, list(got = "first", reads = 1, writes = 1, kept = TRUE))
})
