// Where R enters the library: the routine table, the initialisation routine
// that registers it, and the `.Call` entry point.

#include <R_ext/Rdynload.h>        // R_CallMethodDef, R_registerRoutines
#include <tarvelock/call_guard.h>  // tarvelock::guarded_call

#include "hello_world.h"

// R finds both of these by their plain names.
extern "C" {

SEXP _tarvelock_rcpp_hello_world() {
  return tarvelock::guarded_call([] { return rcpp_hello_world(); });
}

static const R_CallMethodDef call_routines[] = {
    {"_tarvelock_rcpp_hello_world",
     reinterpret_cast<DL_FUNC>(&_tarvelock_rcpp_hello_world), 0},
    {nullptr, nullptr, 0}};

void R_init_tarvelock(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  // R resolves names given as text against the table above only, so no other
  // exported symbol of this library is reachable from `.Call`.
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
