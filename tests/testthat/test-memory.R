# Each test repeats a path thousands of times and bounds the growth of what
# is in use. Under valgrind that takes the best part of ten minutes and
# shows nothing a single pass does not, so the valgrind stage skips it.
skip_if(
  identical(Sys.getenv("TARVELOCK_UNDER_VALGRIND"), "true"),
  "leak growth is measured outside valgrind"
)

# Measured in a child R that runs nothing else: a test runner's own
# bookkeeping (testthat's parallel workers keep some of each call) would be
# counted as the path's growth.
growth_in_child <- function(measure, args = list()) {
  expect_child_finished(in_child_with_helpers(measure, args, timeout = 300))
}

test_that("100,000 calls of the routine leave memory flat", {
  expect_flat_memory(growth_in_child(function() {
    memory_growth(
      function(n) for (i in seq_len(n)) tarvelock::rcpp_hello_world(), 5e4,
      heap_in_use = fixture_heap_in_use
    )
  }))
})

test_that("10,000 throws on each error path leave memory flat", {
  growth <- growth_in_child(function() {
    lapply(error_paths, function(kind) {
      arg <- path_arg(kind)
      memory_growth(function(n) {
        for (i in seq_len(n)) {
          tryCatch(throw_through_guard(kind, arg), error = function(e) NULL)
        }
      }, 5e3, heap_in_use = fixture_heap_in_use)
    })
  })
  for (g in growth) expect_flat_memory(g)
  expect_length(growth, length(error_paths))
})

test_that("10,000 deferred interrupts leave memory flat", {
  expect_flat_memory(growth_in_child(function() {
    memory_growth(
      function(n) interrupt_through_guard(n), 5e3,
      heap_in_use = fixture_heap_in_use
    )
  }))
})

test_that("a value the guard converted, or a condition it built, is gone once the caller drops it", {
  # R keeps each protected stretch's value in its continuation token, and
  # the guard's tokens live as long as the library: 80 MB converted or
  # carried in a message would stay reachable. A library loaded and
  # unloaded keeps only its two tokens.
  kept <- growth_in_child(function() {
    vectors_mb <- function() {
      for (i in 1:3) used <- gc(full = TRUE)
      used[["Vcells", 2]]
    }
    kept_by <- function(make) {
      before <- vectors_mb()
      make()
      vectors_mb() - before
    }
    dll <- fixture_dll()
    doubles <- getNativeSymbolInfo("tarvelock_fixture_doubles", dll)
    text <- getNativeSymbolInfo("tarvelock_fixture_text", dll)
    throw <- fixture_symbol()
    n <- 1e7
    copy <- file.path(tempdir(), basename(fixture_path()))
    file.copy(fixture_path(), copy)
    list(
      scoped_vector = kept_by(function() invisible(.Call(doubles, n, TRUE))),
      unscoped_vector = kept_by(function() invisible(.Call(doubles, n, FALSE))),
      string = kept_by(function() invisible(.Call(text, "value", strrep("x", 8 * n)))),
      condition = kept_by(function() tryCatch(.Call(throw, "sized", 8 * n), error = function(e) NULL)),
      per_load = kept_by(function() {
        for (i in 1:20) {
          loaded <- dyn.load(copy)
          .Call(getNativeSymbolInfo("tarvelock_fixture_doubles", loaded), 1e5, TRUE)
          dyn.unload(copy)
        }
      }) / 20
    )
  })
  # Each value is 76 MB; each load's tokens a few hundred bytes.
  expect_lt(max(unlist(kept[c("scoped_vector", "unscoped_vector", "string", "condition")])), 4)
  expect_lt(kept$per_load, 0.05)
})

test_that("an interrupt at any allocation of the package's own routine leaves nothing preserved", {
  # Sweeps the interrupt over each allocation of the .Call in turn, the
  # routine's own among them, 200 times; on the debugging R, where each
  # collection checks the whole heap, 5 times, for what it would find freed
  # too early.
  sweeps <- if (identical(Sys.getenv("TARVELOCK_DEBUG_R"), "true")) 5 else 200
  expect_flat_memory(growth_in_child(function(sweeps) {
    loadNamespace("tarvelock")
    interrupt_at <- getNativeSymbolInfo("tarvelock_fixture_interrupt_at", fixture_dll())
    routine <- getNativeSymbolInfo("_tarvelock_rcpp_hello_world", PACKAGE = "tarvelock")
    call <- as.call(list(quote(.Call), routine))
    memory_growth(function(n) {
      for (i in seq_len(n)) {
        for (k in 1:30) {
          tryCatch(.Call(interrupt_at, k, call), interrupt = function(cnd) NULL)
          gctorture(FALSE)
        }
      }
    }, sweeps, heap_in_use = fixture_heap_in_use)
  }, list(sweeps = sweeps)))
})
