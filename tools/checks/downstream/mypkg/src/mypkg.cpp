// Each routine is an ordinary C++ function of SEXP arguments: C++ destroys
// its locals (the Rcpp vectors, the strings) before tarvelock's guard turns
// an exception into an R condition, so a failing call leaks nothing.
// TARVELOCK_CALL_METHOD writes the entry point that R calls.

#include <R_ext/Rdynload.h>        // R_CallMethodDef, R_registerRoutines
#include <tarvelock/call_guard.h>  // TARVELOCK_CALL_METHOD, tarvelock::warning

#include <chrono>     // std::chrono
#include <stdexcept>  // std::invalid_argument
#include <string>
#include <thread>  // std::this_thread::sleep_for

namespace {

SEXP checked_mean(SEXP x) {
  Rcpp::NumericVector values(x);  // throws Rcpp::not_compatible
  if (values.size() == 0) throw std::invalid_argument("no values");
  return Rcpp::NumericVector::create(Rcpp::mean(values));
}

SEXP greeting(SEXP name) {
  // Throws Rcpp::not_compatible unless `name` is a single string.
  const std::string who = Rcpp::as<std::string>(name);
  if (who.empty()) throw std::invalid_argument("the name is empty");
  return Rcpp::wrap("hello, " + who);
}

// An R error in `f` reaches R as itself: Rcpp::Function calls R under
// unwind protection, and the guard resumes the unwind.
SEXP apply_twice(SEXP f, SEXP x) {
  Rcpp::Function fun(f);
  return fun(fun(x));
}

// A long computation that the user can interrupt.
SEXP wait_for_interrupt(SEXP seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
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

// Draws nothing, so it goes without the random-number scope.
SEXP count_na(SEXP x) {
  Rcpp::NumericVector values(x);
  int count = 0;
  for (double value : values) count += ISNAN(value) ? 1 : 0;
  return Rcpp::wrap(count);
}

const R_CallMethodDef call_routines[] = {
    TARVELOCK_CALL_METHOD("mypkg_checked_mean", checked_mean),
    TARVELOCK_CALL_METHOD("mypkg_greeting", greeting),
    TARVELOCK_CALL_METHOD("mypkg_apply_twice", apply_twice),
    TARVELOCK_CALL_METHOD("mypkg_wait_for_interrupt", wait_for_interrupt),
    TARVELOCK_CALL_METHOD("mypkg_draw_uniforms", draw_uniforms),
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("mypkg_count_na", count_na),
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_mypkg(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
