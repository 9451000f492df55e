# Calls one routine n times in a compiled loop; run under callgrind by
# bench/instructions.R. Arguments: the routine's name and n. The floors'
# library is given by the TARVELOCK_FLOORS environment variable.
args <- commandArgs(trailingOnly = TRUE)
routine <- args[[1]]
n <- as.integer(args[[2]])

symbol <- if (routine == "tarvelock") {
  tarvelock:::`_tarvelock_rcpp_hello_world`
} else {
  getNativeSymbolInfo(routine, dyn.load(Sys.getenv("TARVELOCK_FLOORS")))
}
loop <- compiler::cmpfun(function(n) for (i in seq_len(n)) .Call(symbol))
loop(n)
