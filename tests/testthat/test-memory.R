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
growth_in_child <- function(measure) {
  expect_child_finished(in_child_with_helpers(measure))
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
