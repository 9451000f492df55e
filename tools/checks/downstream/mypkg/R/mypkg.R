# Each wrapper calls its routine through the native symbol object that
# `useDynLib(.registration = TRUE)` binds in the namespace.

checked_mean <- function(x) .Call(mypkg_checked_mean, x)

greeting <- function(name) .Call(mypkg_greeting, name)

apply_twice <- function(f, x) .Call(mypkg_apply_twice, f, x)

wait_for_interrupt <- function(seconds) .Call(mypkg_wait_for_interrupt, seconds)

draw_uniforms <- function(n) .Call(mypkg_draw_uniforms, n)

count_na <- function(x) .Call(mypkg_count_na, x)

vector_length <- function(x) .Call(mypkg_vector_length, x)

draw_in_blocks <- function(n, size) .Call(mypkg_draw_in_blocks, n, size)

draws_made <- function() .Call(mypkg_draws_made)

# For the tests: what the C++ run time holds.
heap_in_use <- function() .Call(mypkg_heap_in_use)

exceptions_held <- function() {
  held <- .Call(mypkg_exceptions_held)
  names(held) <- c("handled", "in_flight")
  held
}
