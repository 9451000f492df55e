# Calls one routine n times in a compiled loop; run under callgrind by
# bench/instructions.R. Arguments: the routine's row name and n. The peers'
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
loop <- if (throwing_row(args[[1]])) {
  compiler::cmpfun(function(n) {
    for (i in seq_len(n)) tryCatch(.Call(symbol), error = function(e) NULL)
  })
} else {
  compiler::cmpfun(function(n) for (i in seq_len(n)) .Call(symbol))
}
loop(as.integer(args[[2]]))
