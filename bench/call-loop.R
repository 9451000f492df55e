# Calls one routine n times in a compiled loop; run under callgrind by
# bench/instructions.R. Arguments: the routine's row name, n and, for a
# throwing row, optionally a depth: then each throw is evaluated from the
# global environment at the bottom of that many frames of R's stack, where
# finding the condition's call could cost more the deeper it is. The peers'
# libraries come in TARVELOCK_FLOORS, TARVELOCK_CPP11_PEER and
# TARVELOCK_GUARD_PEER.
args <- commandArgs(trailingOnly = TRUE)
source("bench/routines.R")
routines <- load_routines(c(
  floors = Sys.getenv("TARVELOCK_FLOORS"),
  cpp11_peer = Sys.getenv("TARVELOCK_CPP11_PEER"),
  guard_peer = Sys.getenv("TARVELOCK_GUARD_PEER")
))
symbol <- routines[[args[[1]]]]
# A fourth argument, "user-sys-calls", binds a user's own sys.calls in the
# global environment, as a user may: a condition builder that evaluates
# `sys.calls()` there (Rcpp's does, so the guard must too, for the call it
# finds) then runs the user's function, which walks the whole stack.
if (length(args) > 3 && args[[4]] == "user-sys-calls") {
  assign("sys.calls", function() base::sys.calls(), envir = globalenv())
}
loop <- if (length(args) > 2) {
  deep <- compiler::cmpfun(function(depth, n) {
    # Forced here, or the bottom frame would force a chain of promises as
    # deep as the stack.
    force(n)
    if (depth > 1L) return(deep(depth - 1L, n))
    throw <- quote(tryCatch(.Call(symbol), error = function(e) NULL))
    for (i in seq_len(n)) eval(throw, globalenv())
  })
  depth <- as.integer(args[[3]])
  function(n) deep(depth, n)
} else if (throwing_row(args[[1]])) {
  compiler::cmpfun(function(n) {
    for (i in seq_len(n)) tryCatch(.Call(symbol), error = function(e) NULL)
  })
} else {
  compiler::cmpfun(function(n) for (i in seq_len(n)) .Call(symbol))
}
loop(as.integer(args[[2]]))
