// The guard's one-time preparation: Rcpp's namespace loaded, its routines
// looked up and its caches filled, before any body runs. Internal; needs
// only R's and Rcpp's headers.

#ifndef TARVELOCK_DETAIL_PREPARE_H
#define TARVELOCK_DETAIL_PREPARE_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

namespace tarvelock {
namespace detail {

// The one-time state below lives in plain, constant-initialised statics, set
// only once their initialisation has succeeded. A function-local static with
// a dynamic initialiser would not do: if R's longjmp left the initialiser,
// the C++ run time would keep its guard taken, and the next call would abort
// R or wait on it for ever. The functions are hidden so that their statics
// stay out of the dynamic symbol table: an exported static of an inline
// function is a GNU unique symbol, and a library holding one is never
// unmapped by dyn.unload().
struct once_state {
  bool prepared = false;
  SEXP stop = nullptr;
};

attribute_hidden inline once_state& once() {
  static once_state state;
  return state;
}

// Rcpp's shared routines that the guard's own paths reach. Rcpp caches each
// address in a function-local static with a dynamic initialiser, exactly the
// kind described above, and R_GetCCallable can raise an R error there (no
// namespace, or a protect stack that the body filled before it threw).
constexpr const char* rcpp_routines[] = {"enterRNGScope",
                                         "exitRNGScope",
                                         "Rcpp_precious_preserve",
                                         "Rcpp_precious_remove",
                                         "rcpp_set_stack_trace",
                                         "rcpp_get_stack_trace",
                                         "demangle"};

// Loads Rcpp's namespace, looks up each of its routines that the guard
// reaches, and fills Rcpp's own caches of them, before any body runs and
// before any C++ object exists: a failure here is an ordinary R error from
// `getNamespace` or R_GetCCallable, the same on every call, with nothing for
// its longjmp to skip. Once a routine has been looked up, its symbol exists
// and R finds it again without allocating, so the initialisers of Rcpp's
// statics that are still to run (the scope's exit, first reached while a
// throw unwinds) can no longer fail.
attribute_hidden inline void prepare_once() {
  once_state& state = once();
  // Evaluated in base, so that no user's `getNamespace` is called instead.
  SEXP call =
      Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);
  for (const char* routine : rcpp_routines) R_GetCCallable("Rcpp", routine);
  // The names the condition builders install, so that they find them
  // without allocating.
  for (const char* name : {"sys.calls", "simpleError", "identity", "tryCatch",
                           "evalq", "try-error", "condition"}) {
    Rf_install(name);
  }
  Rcpp::Rcpp_precious_remove(Rcpp::Rcpp_precious_preserve(R_NilValue));
  // Rcpp's stack-trace routines find Rcpp's cache, on their first use in the
  // process, by evaluating `getNamespace` from the global environment; here
  // an R error in that is ordinary, where in a builder it would leave the
  // builder's objects behind.
  ::rcpp_set_stack_trace(::rcpp_get_stack_trace());
  ::demangle(typeid(int).name());
  // Rf_install cannot fail here: base R defines `stop`, so the symbol exists.
  state.stop = Rf_install("stop");
  state.prepared = true;
}

// Inline, so that every call but the first costs one test.
inline void prepare() {
  if (!once().prepared) prepare_once();
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_PREPARE_H
