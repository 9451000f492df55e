# What R prints when a `.Call` returns with the protect stack moved goes to
# the message stream, not through a warning condition.
expect_no_imbalance <- function(expr) {
  printed <- utils::capture.output(
    invisible(tryCatch(expr, error = function(e) NULL)),
    type = "message"
  )
  expect_false(any(grepl("stack imbalance", printed, fixed = TRUE)))
}

# Growth of what is in use, c(Ncells, Vcells, heap), per window of `times`
# calls of `repeat_call(n)`. `heap_in_use` returns the bytes of the C++ heap
# in use, or NA. A leak grows every window; R itself grows its heap once in
# a while, in one window, so the smaller of two windows is the figure. All is
# compiled up front, or R's JIT would compile it in the middle of a
# measurement and the bytecode would count as growth. It needs nothing from
# this file, so that a child R process can run it too.
memory_growth <- function(repeat_call, times,
                          heap_in_use = function() NA_real_) {
  in_use <- compiler::cmpfun(function() {
    # R gives its free pages back lazily; a few full collections in a row
    # settle them, so that the heap figure is not R's own churn.
    for (i in 1:3) cells <- gc(full = TRUE)[, 1]
    c(cells, heap = heap_in_use())
  })
  repeat_call <- compiler::cmpfun(repeat_call)
  repeat_call(10L)
  start <- in_use()
  repeat_call(times)
  middle <- in_use()
  repeat_call(times)
  pmin(middle - start, in_use() - middle)
}
environment(memory_growth) <- globalenv()

# A preserved object, an unwind token or a protection that is never released
# shows up as cells still in use after a full collection; an exception object
# or a string that is never freed, as C++ heap in use. Each leak costs at
# least one cell, or one 32-byte heap block, per call, so over windows of
# thousands of calls these bounds sit far below what a leak would add, and
# far above R's own noise (up to 16 kB of heap seen in a window).
max_cell_growth <- 1000
max_heap_growth <- 64 * 1024

expect_flat_memory <- function(growth) {
  expect_lt(growth[["Ncells"]], max_cell_growth)
  expect_lt(growth[["Vcells"]], max_cell_growth)
  if (!is.na(growth[["heap"]])) expect_lt(growth[["heap"]], max_heap_growth)
}

# An error condition R code raises, for the unwind paths to carry through
# C++ and back. `base::` so that a user's `stop` could not take it over.
r_side_error <- structure(
  class = c("tarvelock_test_error", "error", "condition"),
  list(message = "raised in R", call = NULL)
)
raise_r_side_error <- as.call(list(quote(base::stop), r_side_error))

# The class vector of a condition built from a C++ exception.
cpp_classes <- function(name) c(name, "C++Error", "error", "condition")
