// Routines that call back into R, wait for the user or draw random numbers.

#include <algorithm>  // std::fill
#include <chrono>     // std::chrono
#include <cmath>      // std::floor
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

namespace {

// Every uniform draw_in_blocks() has made, interrupted calls included, so
// that a caller can replay exactly as many from the seed before a call.
double draws_so_far = 0;

// A single whole number of at least `least`, read without allocating:
// Rcpp::as<int>() allocates to coerce a double, and an interrupt delivered
// at that allocation's collection would jump past the end of the
// random-number scope, which has begun.
R_xlen_t whole_number(SEXP x, double least, const char* message) {
  const bool number = TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP;
  const double value = number && Rf_xlength(x) == 1 ? Rf_asReal(x) : NA_REAL;
  if (!(value >= least && value <= R_XLEN_T_MAX) ||
      value != std::floor(value)) {
    throw std::invalid_argument(message);
  }
  return static_cast<R_xlen_t>(value);
}

}  // namespace

// A long loop that allocates as it goes, each R object made through
// tarvelock::jump_safe(): R's jump at an allocation (an interrupt delivered
// at a collection, memory running out) then unwinds this frame, so Rcpp
// releases `draws`, and the scope writes back the seed of the draws made so
// far. A plain `Rcpp::NumericVector block(length)` would be jumped through:
// `draws` would stay preserved for good, and the seed would stay as it was
// before the call, so that the next draws would repeat this call's.
SEXP draw_in_blocks(SEXP n, SEXP size) {
  const R_xlen_t count = whole_number(n, 0, "n is not a whole number >= 0");
  const R_xlen_t length =
      whole_number(size, 1, "size is not a whole number >= 1");
  Rcpp::NumericVector draws = tarvelock::jump_safe<Rcpp::NumericVector>(
      [count] { return Rf_allocVector(REALSXP, count); });
  for (R_xlen_t i = 0; i < count; ++i) {
    // Made here, not assigned to a vector declared outside the loop: an
    // assignment preserves it again, outside jump_safe(), where an interrupt
    // can jump.
    Rcpp::NumericVector block = tarvelock::jump_safe<Rcpp::NumericVector>(
        [length] { return Rf_allocVector(REALSXP, length); });
    // Counted at once: nothing between the draw and the count can jump.
    const double draw = R::unif_rand();
    ++draws_so_far;
    std::fill(block.begin(), block.end(), draw);
    draws[i] = block[length - 1];
    Rcpp::checkUserInterrupt();
  }
  return draws;
}

SEXP draws_made() noexcept { return Rf_ScalarReal(draws_so_far); }

}  // namespace mypkg
