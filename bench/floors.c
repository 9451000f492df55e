/* Floors for the cost of one call: the same three vectors built in plain C,
 * with no C++ and no integration library, and an empty routine for the cost
 * of .Call itself. */

#include <R.h>
#include <Rinternals.h>

static SEXP build_list(void) {
  SEXP words = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(words, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(words, 1, Rf_mkChar("bar"));
  SEXP numbers = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(numbers)[0] = 0.0;
  REAL(numbers)[1] = 1.0;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, words);
  SET_VECTOR_ELT(out, 1, numbers);
  UNPROTECT(3);
  return out;
}

SEXP floor_plain(void) { return build_list(); }

/* The least any routine with a random-number scope must pay. */
SEXP floor_rng(void) {
  GetRNGstate();
  SEXP out = PROTECT(build_list());
  PutRNGstate();
  UNPROTECT(1);
  return out;
}

SEXP empty_routine(void) { return R_NilValue; }
