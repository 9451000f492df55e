# What R prints when a `.Call` returns with the protect stack moved goes to
# the message stream, not through a warning condition.
expect_no_imbalance <- function(expr) {
  printed <- utils::capture.output(
    invisible(tryCatch(expr, error = function(e) NULL)),
    type = "message"
  )
  expect_false(any(grepl("stack imbalance", printed, fixed = TRUE)))
}

# R's cells in use after a full collection: c(Ncells, Vcells).
cells_in_use <- function() {
  gc(full = TRUE)[, 1]
}

# An error condition R code raises, for the unwind paths to carry through
# C++ and back. `base::` so that a user's `stop` could not take it over.
r_side_error <- structure(
  class = c("tarvelock_test_error", "error", "condition"),
  list(message = "raised in R", call = NULL)
)
raise_r_side_error <- as.call(list(quote(base::stop), r_side_error))
