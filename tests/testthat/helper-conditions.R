# What R prints when a `.Call` returns with the protect stack moved goes to
# the message stream, not through a warning condition.
expect_no_imbalance <- function(expr) {
  printed <- utils::capture.output(
    invisible(tryCatch(expr, error = function(e) NULL)),
    type = "message"
  )
  expect_false(any(grepl("stack imbalance", printed, fixed = TRUE)))
}

# R's cells in use after a full collection: c(Ncells, Vcells). Compiled up
# front, or R's JIT would compile it on its second call, in the middle of a
# measurement, and the bytecode would count as growth.
cells_in_use <- compiler::cmpfun(function() {
  gc(full = TRUE)[, 1]
})

# A preserved object, an unwind token or a protection that is never released
# shows up as cells still in use after a full collection. Each leak costs at
# least one cell per call, so over thousands of calls these bounds sit far
# below what a leak would add, and far above R's own noise.
max_cell_growth <- 1000

expect_flat_memory <- function(repeat_call, times) {
  # Compiled up front for the same reason.
  repeat_call <- compiler::cmpfun(repeat_call)
  repeat_call(10L)
  before <- cells_in_use()
  repeat_call(times)
  growth <- cells_in_use() - before
  expect_lt(growth[["Ncells"]], max_cell_growth)
  expect_lt(growth[["Vcells"]], max_cell_growth)
}

# An error condition R code raises, for the unwind paths to carry through
# C++ and back. `base::` so that a user's `stop` could not take it over.
r_side_error <- structure(
  class = c("tarvelock_test_error", "error", "condition"),
  list(message = "raised in R", call = NULL)
)
raise_r_side_error <- as.call(list(quote(base::stop), r_side_error))
