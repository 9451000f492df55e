// The guard's one-time preparation: Rcpp's namespace loaded, its routines
// looked up and its caches filled, and the guard's own continuation tokens
// made, before any body runs. Internal; needs only R's and Rcpp's headers.

#ifndef TARVELOCK_DETAIL_PREPARE_H
#define TARVELOCK_DETAIL_PREPARE_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

namespace tarvelock {
namespace detail {

// Holds R's interrupts off while it lives: R delivers a pending interrupt
// at the end of every collection, and where a jump would leave C++ state
// behind, or R's own state half made, it has to wait. A C++ exception
// restores the previous state as it passes; R restores it itself as its
// own jumps pass.
class interrupts_held {
 public:
  interrupts_held() : before_(R_interrupts_suspended) {
    R_interrupts_suspended = TRUE;
  }
  ~interrupts_held() { R_interrupts_suspended = before_; }
  interrupts_held(const interrupts_held&) = delete;
  interrupts_held& operator=(const interrupts_held&) = delete;
  interrupts_held(interrupts_held&&) = delete;
  interrupts_held& operator=(interrupts_held&&) = delete;

  // Whether interrupts were held before.
  bool were_held() const { return before_ != FALSE; }

 private:
  Rboolean before_;
};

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
  // The continuation tokens of the guard's own unwind protection, made once
  // and preserved for the library's lifetime, so that protecting a stretch
  // of the exceptional path allocates nothing before the protection holds.
  // R_UnwindProtect stores every stretch's value in its token, so a jump
  // that waits in one would be overwritten by the next stretch that returns;
  // the scope's exit, which runs after a jump has been caught, has its own.
  SEXP token = nullptr;
  SEXP scope_token = nullptr;
  // Where R writes the index of each call's mark, read back at once.
  PROTECT_INDEX mark_index = 0;
};

attribute_hidden inline once_state& once() {
  static once_state state;
  return state;
}

// Every shared routine of Rcpp that the guard's paths or Rcpp's inline code
// in a body reach (its vectors, strings, dates, streams, scopes and
// exceptions). Rcpp caches each address in a function-local static with a
// dynamic initialiser, exactly the kind described above, and
// R_GetCCallable can raise an R error there: it protects, so a stack with
// no free slot is enough. Rcpp_precious_init and _teardown are left out,
// since calling them would reset Rcpp's list of preserved objects, and so
// are reset_current_error, which only Rcpp's own generated wrappers reach,
// and get_vector_ptr, for which R raises an error on every call ("not safe
// to return vector pointer").
constexpr const char* rcpp_routines[] = {"type2name",
                                         "enterRNGScope",
                                         "exitRNGScope",
                                         "beginSuspendRNGSynchronization",
                                         "endSuspendRNGSynchronization",
                                         "get_string_buffer",
                                         "get_Rcpp_namespace",
                                         "mktime00",
                                         "gmtime_",
                                         "Rcpp_precious_preserve",
                                         "Rcpp_precious_remove",
                                         "Rcpp_cout_get",
                                         "Rcpp_cerr_get",
                                         "rcpp_get_stack_trace",
                                         "rcpp_set_stack_trace",
                                         "demangle",
                                         "short_file_name",
                                         "stack_trace",
                                         "get_string_elt",
                                         "char_get_string_elt",
                                         "set_string_elt",
                                         "char_set_string_elt",
                                         "get_string_ptr",
                                         "get_vector_elt",
                                         "set_vector_elt",
                                         "char_nocheck",
                                         "dataptr",
                                         "getCurrentScope",
                                         "setCurrentScope",
                                         "get_cache",
                                         "error_occured",
                                         "rcpp_get_current_error"};

// Calls each cached routine once, with no effect, so that its cache is
// filled here. The random-number routines run with synchronisation
// suspended, so that they neither read nor write R's seed.
inline void fill_rcpp_caches(SEXP strings, SEXP list, SEXP doubles) {
  static_cast<void>(Rcpp::type2name(R_NilValue));
  Rcpp::internal::beginSuspendRNGSynchronization();
  Rcpp::internal::enterRNGScope();
  Rcpp::internal::exitRNGScope();
  Rcpp::internal::endSuspendRNGSynchronization();
  static_cast<void>(Rcpp::internal::get_string_buffer());
  static_cast<void>(Rcpp::internal::get_Rcpp_namespace());
  const std::time_t epoch = 0;
  std::tm moment = *Rcpp::gmtime_(&epoch);
  static_cast<void>(Rcpp::mktime00(moment));
  Rcpp::Rcpp_precious_remove(Rcpp::Rcpp_precious_preserve(R_NilValue));
  static_cast<void>(Rcpp::Rcpp_cout_get());
  static_cast<void>(Rcpp::Rcpp_cerr_get());
  ::rcpp_set_stack_trace(::rcpp_get_stack_trace());
  static_cast<void>(::demangle(typeid(int).name()));
  static_cast<void>(::short_file_name(""));
  static_cast<void>(::stack_trace());
  ::set_string_elt(strings, 0, ::get_string_elt(strings, 0));
  ::char_set_string_elt(strings, 0, ::char_get_string_elt(strings, 0));
  static_cast<void>(::get_string_ptr(strings));
  ::set_vector_elt(list, 0, ::get_vector_elt(list, 0));
  static_cast<void>(::char_nocheck(STRING_ELT(strings, 0)));
  static_cast<void>(::dataptr(doubles));
  ::setCurrentScope(::getCurrentScope());
  static_cast<void>(::get_cache(0));
  static_cast<void>(::error_occured());
  static_cast<void>(::rcpp_get_current_error());
}

// Loads Rcpp's namespace, looks up each routine above, fills Rcpp's caches
// and makes the tokens, before any body runs and before any C++ object
// exists: a failure here is an ordinary R error from `getNamespace`,
// R_GetCCallable or the allocator, with nothing for its longjmp to skip,
// and the next call starts again. Each lookup runs with as many objects
// protected as the filling that follows, and R finds a routine that it has
// found once without allocating, so no cache's initialiser can fail once
// the lookups have succeeded.
// The protect slots that the preparation may take, with room to spare:
// loading Rcpp's namespace takes most (fewer than 200 with R 4.2.2 and
// Rcpp 1.1.2), loading base's functions and looking Rcpp's routines up
// fewer than 40.
constexpr int prepare_slots = 500;

attribute_hidden inline void prepare_once() {
  once_state& state = once();
  // Room first: with fewer free slots, the call ends in R's overflow error
  // here, before anything is loaded. An overflow part way through loading
  // Rcpp's namespace or one of base's functions would leave R with that
  // function marked as interrupted, and a second one, as R restarts it,
  // marked as under evaluation for good: base R would fail on it from then
  // on.
  for (int i = 0; i < prepare_slots; ++i) Rf_protect(R_NilValue);
  Rf_unprotect(prepare_slots);
  // Evaluated in base, so that no user's `getNamespace` is called instead.
  SEXP call =
      Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);
  // The names the condition builders install, so that they find them
  // without allocating.
  for (const char* name : {"sys.calls", "simpleError", "identity", "tryCatch",
                           "evalq", "try-error", "condition"}) {
    Rf_install(name);
  }
  // Base is lazy-loaded: each of its functions is a promise until its first
  // use. The ones the error paths call are forced here rather than first on
  // an error path, where the protect stack may be nearly full: R marks a
  // promise whose loading was cut short, and when a second overflow cuts
  // short its restart, R leaves it marked as under evaluation, and base R
  // fails on that function from then on.
  for (const char* name :
       {"stop", ".makeMessage", "sys.call", "sys.calls", "sys.nframe",
        "simpleError", "structure", "inherits", "conditionMessage",
        "conditionCall", "conditionMessage.condition",
        "conditionCall.condition", "tryCatch", "evalq", "identity"}) {
    Rf_findFun(Rf_install(name), R_BaseEnv);
  }
  for (SEXP* token : {&state.token, &state.scope_token}) {
    if (*token != nullptr) continue;
    SEXP made = Rf_protect(R_MakeUnwindCont());
    R_PreserveObject(made);
    Rf_unprotect(1);
    *token = made;
  }
  SEXP strings = Rf_protect(Rf_mkString(""));
  SEXP list = Rf_protect(Rf_allocVector(VECSXP, 1));
  SEXP doubles = Rf_protect(Rf_allocVector(REALSXP, 1));
  for (const char* routine : rcpp_routines) R_GetCCallable("Rcpp", routine);
  fill_rcpp_caches(strings, list, doubles);
  Rf_unprotect(3);
  // Rf_install cannot fail here: base R defines `stop`, so the symbol exists.
  state.stop = Rf_install("stop");
  state.prepared = true;
}

// Inline, so that every call but the first costs one test. Interrupts
// wait while the guard prepares: an interrupt in the load of Rcpp's
// namespace would leave Rcpp's library without its initialisation, which
// R does not run again, and one while base's lazy functions are forced
// would leave them marked as interrupted. One that came meanwhile is
// delivered once all of it is made, before any body runs. R's errors
// there (memory, a user's hook in the load) restore the state as they
// jump.
inline void prepare() {
  if (once().prepared) return;
  {
    const interrupts_held held;
    prepare_once();
  }
  // R keeps it pending while its caller holds interrupts off.
  if (R_interrupts_pending) Rf_onintr();
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_PREPARE_H
