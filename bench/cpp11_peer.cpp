// The same list built with cpp11, an independent header-only library, as a
// peer for tarvelock's routine: cpp11's writable vectors, its own
// try/catch macros, the same random-number scope and a result holder.
// Registered as tarvelock's routine is. Beside it, an empty body, one that
// calls a function the compiler cannot see into and a throwing one, in
// cpp11's macros alone: the peers of bench/guard_peer.cpp. BEGIN_CPP11
// declares an 8 KB message buffer initialised to "", which is a zero fill
// of all 8 KB; the compiler can move that fill into the catch only when it
// can prove that the body never throws, as it can for the empty body and
// cannot for the opaque one.

#include <R_ext/Random.h>     // GetRNGstate, PutRNGstate
#include <R_ext/Rdynload.h>  // R_CallMethodDef, R_registerRoutines

#include <stdexcept>  // std::runtime_error

#include <cpp11.hpp>               // cpp11::writable, cpp11::sexp
#include <cpp11/declarations.hpp>  // BEGIN_CPP11, END_CPP11

extern "C" void bench_opaque_call();

namespace {

class rng_scope {
 public:
  rng_scope() { GetRNGstate(); }
  ~rng_scope() { PutRNGstate(); }
  rng_scope(const rng_scope&) = delete;
  rng_scope& operator=(const rng_scope&) = delete;
};

}  // namespace

extern "C" {

static SEXP cpp11_hello_world() {
  BEGIN_CPP11
  cpp11::sexp result;
  {
    rng_scope scope;
    cpp11::writable::strings words(static_cast<R_xlen_t>(2));
    words[0] = cpp11::r_string("foo");
    words[1] = cpp11::r_string("bar");
    cpp11::writable::doubles numbers(static_cast<R_xlen_t>(2));
    numbers[0] = 0.0;
    numbers[1] = 1.0;
    cpp11::writable::list out(static_cast<R_xlen_t>(2));
    out[0] = words;
    out[1] = numbers;
    result = out;
  }
  return result;
  END_CPP11
}

static SEXP cpp11_empty() {
  BEGIN_CPP11
  return R_NilValue;
  END_CPP11
}

static SEXP cpp11_opaque() {
  BEGIN_CPP11
  bench_opaque_call();
  return R_NilValue;
  END_CPP11
}

static SEXP cpp11_throw() {
  BEGIN_CPP11
  throw std::runtime_error("boom");
  END_CPP11
}

static const R_CallMethodDef call_routines[] = {
    {"cpp11_hello_world", reinterpret_cast<DL_FUNC>(&cpp11_hello_world), 0},
    {"cpp11_empty", reinterpret_cast<DL_FUNC>(&cpp11_empty), 0},
    {"cpp11_opaque", reinterpret_cast<DL_FUNC>(&cpp11_opaque), 0},
    {"cpp11_throw", reinterpret_cast<DL_FUNC>(&cpp11_throw), 0},
    {nullptr, nullptr, 0}};

void R_init_cpp11_peer(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
