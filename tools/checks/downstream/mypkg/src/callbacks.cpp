// Routines that call back into R, wait for the user or draw random numbers.

#include <chrono>     // std::chrono
#include <stdexcept>  // std::invalid_argument
#include <thread>     // std::this_thread::sleep_for

#include "routines.h"

namespace mypkg {

// An R error in `f` reaches R as itself: Rcpp::Function calls R under
// unwind protection, and the guard resumes the unwind.
SEXP apply_twice(SEXP f, SEXP x) {
  Rcpp::Function fun(f);
  return fun(fun(x));
}

// A long computation that the user can interrupt: Rcpp::checkUserInterrupt
// throws Rcpp's interrupt exception, so the routine's locals are destroyed
// before R handles the interrupt.
SEXP wait_for_interrupt(SEXP seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration<double>(Rcpp::as<double>(seconds));
  while (std::chrono::steady_clock::now() < deadline) {
    Rcpp::checkUserInterrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Rcpp::wrap("done");
}

// Draws in C++ continue R's own stream, inside the random-number scope.
SEXP draw_uniforms(SEXP n) {
  const int count = Rcpp::as<int>(n);
  if (count < 0) throw std::invalid_argument("n is negative");
  if (count == 0) tarvelock::warning("no draws asked for");
  Rcpp::NumericVector draws(count);
  for (double& draw : draws) draw = R::unif_rand();
  return draws;
}

}  // namespace mypkg
