#include "hello_world.h"

#include <algorithm>  // std::fill_n

Rcpp::List rcpp_hello_world() {
  // Each vector is held by a preserved handle from the moment it exists, so
  // the allocations that follow cannot collect it. The list is allocated last,
  // when both of its elements are complete. Rcpp's no_init constructor
  // allocates with Rf_allocVector straight into the handle (whose preserve
  // routine protects the new vector itself), so it takes neither the
  // protection nor the type check that wrapping a SEXP would.
  Rcpp::CharacterVector words(Rcpp::no_init(2));
  SET_STRING_ELT(words, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(words, 1, Rf_mkChar("bar"));

  Rcpp::NumericVector numbers(Rcpp::no_init(2));
  double* values = REAL(numbers);
  std::fill_n(values, Rf_xlength(numbers), 0.0);
  values[0] = 0.0;
  values[1] = 1.0;

  Rcpp::List out(Rcpp::no_init(2));
  SET_VECTOR_ELT(out, 0, words);
  SET_VECTOR_ELT(out, 1, numbers);
  // The local handles are released in reverse order, numbers then words;
  // the list now keeps both alive.
  return out;
}
