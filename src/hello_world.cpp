#include "hello_world.h"

#include <tarvelock/call_guard.h>  // tarvelock::jump_safe

namespace {

// Plain R API inside the protected stretch of jump_safe(): R may jump at
// any of these allocations (a pending interrupt at a collection, memory),
// and a jump there unwinds R's protect stack and nothing else, since no C++
// object exists until the list is complete.
SEXP make_hello_world() {
  SEXP words = Rf_protect(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(words, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(words, 1, Rf_mkChar("bar"));
  SEXP numbers = Rf_protect(Rf_allocVector(REALSXP, 2));
  REAL(numbers)[0] = 0.0;
  REAL(numbers)[1] = 1.0;
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, words);
  SET_VECTOR_ELT(out, 1, numbers);
  Rf_unprotect(3);
  return out;
}

}  // namespace

Rcpp::List rcpp_hello_world() {
  return tarvelock::jump_safe<Rcpp::List>(make_hello_world);
}
