# Calls one routine n times in a compiled loop; run under callgrind by
# bench/instructions.R. Arguments: the routine's row name and n. The peers'
# libraries come in TARVELOCK_FLOORS and TARVELOCK_CPP11_PEER.
args <- commandArgs(trailingOnly = TRUE)
source("bench/routines.R")
routines <- load_routines(c(
  floors = Sys.getenv("TARVELOCK_FLOORS"),
  cpp11_peer = Sys.getenv("TARVELOCK_CPP11_PEER")
))
symbol <- routines[[args[[1]]]]
loop <- compiler::cmpfun(function(n) for (i in seq_len(n)) .Call(symbol))
loop(as.integer(args[[2]]))
