# Each test repeats a path thousands of times and bounds the growth of what
# is in use. Under valgrind that takes the best part of ten minutes and
# shows nothing a single pass does not, so the valgrind stage skips it.
skip_if(
  identical(Sys.getenv("TARVELOCK_UNDER_VALGRIND"), "true"),
  "leak growth is measured outside valgrind"
)

test_that("100,000 calls of the routine leave memory flat", {
  expect_flat_memory(memory_growth(
    function(n) for (i in seq_len(n)) rcpp_hello_world(), 5e4,
    heap_in_use = fixture_heap_in_use
  ))
})

test_that("10,000 throws on each error path leave memory flat", {
  for (kind in error_paths) {
    arg <- path_arg(kind)
    expect_flat_memory(memory_growth(function(n) {
      for (i in seq_len(n)) {
        tryCatch(throw_through_guard(kind, arg), error = function(e) NULL)
      }
    }, 5e3, heap_in_use = fixture_heap_in_use))
  }
})

test_that("10,000 deferred interrupts leave memory flat", {
  expect_flat_memory(memory_growth(
    function(n) interrupt_through_guard(n), 5e3,
    heap_in_use = fixture_heap_in_use
  ))
})
