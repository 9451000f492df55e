/* Floors for the cost of one call of tarvelock's routine: the same list
 * built in plain C, with no C++ and no Rcpp. Registered like tarvelock's
 * own routine (a routine table, no arguments each, no dynamic lookup), so
 * that `.Call` dispatches every routine measured at the same cost. */

#include <R.h>
#include <R_ext/Rdynload.h>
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

static SEXP floor_plain(void) { return build_list(); }

/* The least any routine with a random-number scope must pay. */
static SEXP floor_rng(void) {
  GetRNGstate();
  SEXP out = PROTECT(build_list());
  PutRNGstate();
  UNPROTECT(1);
  return out;
}

/* The least a routine built as tarvelock's is can pay: the random-number
 * scope, three objects held through Rcpp's preserve and release routines
 * (the two vectors and the list), reached through R_GetCCallable and cached
 * as Rcpp caches them, and one protect slot that holds the list from the
 * release of its handle until R receives it, as the guard does. */
typedef SEXP (*preserve_fn)(SEXP);
typedef void (*release_fn)(SEXP);

static SEXP floor_preserve(void) {
  static preserve_fn preserve = NULL;
  static release_fn release = NULL;
  if (preserve == NULL) {
    preserve = (preserve_fn)R_GetCCallable("Rcpp", "Rcpp_precious_preserve");
    release = (release_fn)R_GetCCallable("Rcpp", "Rcpp_precious_remove");
  }
  GetRNGstate();
  SEXP words = Rf_allocVector(STRSXP, 2);
  SEXP words_token = preserve(words);
  SET_STRING_ELT(words, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(words, 1, Rf_mkChar("bar"));
  SEXP numbers = Rf_allocVector(REALSXP, 2);
  SEXP numbers_token = preserve(numbers);
  REAL(numbers)[0] = 0.0;
  REAL(numbers)[1] = 1.0;
  SEXP out = Rf_allocVector(VECSXP, 2);
  SEXP out_token = preserve(out);
  SET_VECTOR_ELT(out, 0, words);
  SET_VECTOR_ELT(out, 1, numbers);
  release(numbers_token);
  release(words_token);
  PROTECT(out);
  release(out_token);
  PutRNGstate();
  UNPROTECT(1);
  return out;
}

static SEXP empty_routine(void) { return R_NilValue; }

static const R_CallMethodDef call_routines[] = {
    {"floor_plain", (DL_FUNC)&floor_plain, 0},
    {"floor_rng", (DL_FUNC)&floor_rng, 0},
    {"floor_preserve", (DL_FUNC)&floor_preserve, 0},
    {"empty_routine", (DL_FUNC)&empty_routine, 0},
    {NULL, NULL, 0}};

void R_init_floors(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
