#include "hello_world.h"

Rcpp::List rcpp_hello_world() {
  // Each vector is held by a preserved handle from the moment it exists, so
  // the allocations that follow cannot collect it. The list is allocated last,
  // when both of its elements are complete.
  Rcpp::CharacterVector words(2);
  SET_STRING_ELT(words, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(words, 1, Rf_mkChar("bar"));

  // Allocated zero-filled; the values are then set explicitly.
  Rcpp::NumericVector numbers(2);
  numbers[0] = 0.0;
  numbers[1] = 1.0;

  Rcpp::List out(2);
  SET_VECTOR_ELT(out, 0, words);
  SET_VECTOR_ELT(out, 1, numbers);
  // The local handles are released in reverse order, numbers then words;
  // the list now keeps both alive.
  return out;
}
