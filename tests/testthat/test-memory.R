# A preserved object, an unwind token or a protection that is never released
# shows up as cells still in use after a full collection. Each leak costs at
# least one cell per call, so these bounds sit far below what 10,000 or
# 100,000 leaks would add, and far above R's own noise.
max_cell_growth <- 2000

expect_flat_memory <- function(repeat_call, times) {
  repeat_call(10L)
  before <- cells_in_use()
  repeat_call(times)
  growth <- cells_in_use() - before
  expect_lt(growth[["Ncells"]], max_cell_growth)
  expect_lt(growth[["Vcells"]], max_cell_growth)
}

test_that("100,000 calls of the routine leave memory flat", {
  expect_flat_memory(function(n) for (i in seq_len(n)) rcpp_hello_world(), 1e5)
})

test_that("10,000 throws on each error path leave memory flat", {
  for (kind in error_paths) {
    arg <- path_arg(kind)
    expect_flat_memory(function(n) {
      for (i in seq_len(n)) {
        tryCatch(throw_through_guard(kind, arg), error = function(e) NULL)
      }
    }, 1e4)
  }
})

test_that("10,000 deferred interrupts leave memory flat", {
  expect_flat_memory(function(n) interrupt_through_guard(n), 1e4)
})
