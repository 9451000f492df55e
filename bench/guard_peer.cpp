// The guard without the random-number scope, as another package would use
// it, beside the same bodies in bench/cpp11_peer.cpp run through cpp11's own
// exception handling: an empty body, a body that calls a function the
// compiler cannot see into (bench/opaque_call.c), and one that throws a
// standard exception.

#include <R_ext/Rdynload.h>        // R_CallMethodDef, R_registerRoutines
#include <tarvelock/call_guard.h>  // TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE

#include <stdexcept>  // std::runtime_error

extern "C" void bench_opaque_call();

namespace {

SEXP empty_body() { return R_NilValue; }

SEXP opaque_body() {
  bench_opaque_call();
  return R_NilValue;
}

SEXP throwing_body() { throw std::runtime_error("boom"); }

const R_CallMethodDef call_routines[] = {
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("guard_empty", empty_body),
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("guard_opaque", opaque_body),
    TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE("guard_throw", throwing_body),
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_guard_peer(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
