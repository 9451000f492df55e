// The one place where C++ exceptions become R signals.
//
// Every `.Call` entry point of tarvelock runs its body through
// `tarvelock::guarded_call()`. The guard is a public header so that other
// compiled code (a test library, another package with
// `LinkingTo: tarvelock, Rcpp`) can run its own routines through this very
// code: tarvelock's own routine never throws.
//
// What the guard does: it makes sure Rcpp's namespace is loaded, runs the
// body inside Rcpp's random-number scope (unless the call site asks for
// `tarvelock::rng::unscoped`), and turns every C++ exception that leaves the
// body into an R signal: an Rcpp interrupt into R's interrupt handling, an R
// unwind caught by Rcpp into the resumed unwind, anything else into an R
// error condition raised by base R's own `stop`. An R error raised while
// that condition is being built (by a user's `sys.calls` or `simpleError`,
// say) reaches R as that R error. Protections that a throwing body left on
// R's protect stack are dropped before anything else calls R.
//
// The easy way, and the safe one: write the routine as an ordinary C++
// function of `SEXP` arguments, and register it with
// `TARVELOCK_CALL_METHOD("name", routine)`, which writes the entry point
// that R calls. C++ destroys the routine's locals (strings, Rcpp vectors)
// before the guard acts, so a throw leaks none of them.
//
// What it asks of a body, and of a hand-written entry point:
//  - On every exceptional path R leaves the guard's frame, and the frame of
//    the function that called it, by longjmp, which runs no destructors. So
//    the callable passed in (its captures included) must own nothing, which
//    a static_assert checks; and the function that calls `guarded_call`
//    must own nothing either, which nothing can check: its only locals are
//    `SEXP` handles, and it returns `guarded_call(...)` at once.
//  - A body that calls R must do it through Rcpp's unwind protection
//    (`Rcpp::Function`, `Rcpp_fast_eval`, `Rcpp::unwindProtect`), never a bare
//    `Rf_eval`: an R error is a longjmp, and a longjmp through the body skips
//    its destructors. The guard catches C++ exceptions only, never R's own
//    errors, which leave straight through it.
//  - The same goes for warnings: a handler can turn a warning into a jump
//    (`tryCatch(warning = )`, `options(warn = 2)`), so a body warns with
//    `tarvelock::warning()`, never `Rcpp::warning()` or `Rf_warning()`.
//  - It returns anything `Rcpp::wrap` takes, or nothing (R sees NULL).

#ifndef TARVELOCK_CALL_GUARD_H
#define TARVELOCK_CALL_GUARD_H

#include <R_ext/Visibility.h>  // attribute_hidden
#include <Rcpp.h>  // RObject, RNGScope, exception classes, condition builders

#include <R_ext/Rdynload.h>    // R_CallMethodDef, DL_FUNC

#include <climits>      // INT_MAX
#include <cstring>      // std::strlen
#include <exception>    // std::exception
#include <string>       // std::string
#include <type_traits>  // std::is_trivially_destructible, std::is_void
#include <typeinfo>     // typeid

// The version of this header, the same as the package's DESCRIPTION.
#define TARVELOCK_VERSION_MAJOR 0
#define TARVELOCK_VERSION_MINOR 2
#define TARVELOCK_VERSION_PATCH 0
#define TARVELOCK_VERSION "0.2.0"

namespace tarvelock {

// Whether a body runs inside Rcpp's random-number scope. The scope reads R's
// seed before the body and writes it back after it, so that C++ draws
// (`R::unif_rand()`) continue R's stream; it is most of the cost of a short
// call, and it creates `.Random.seed` when there was none. A body that
// draws nothing may go without it, said at the call site.
enum class rng { scoped, unscoped };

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
constexpr const char* rcpp_routines[] = {
    "enterRNGScope",        "exitRNGScope",         "Rcpp_precious_preserve",
    "Rcpp_precious_remove", "rcpp_set_stack_trace", "rcpp_get_stack_trace",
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

// Holds R's protect stack at the level the caller left it. A body that throws
// may leave protections behind (a bare Rf_protect before the throw, up to a
// full stack); R's next jump would drop them, but leaving the random-number
// scope and building the condition come first, and an overflow there would
// longjmp out of a destructor or a catch handler while an exception is in
// flight. So the first destructor to run as the stack unwinds drops them.
class protect_level {
 public:
  protect_level() { R_ProtectWithIndex(R_NilValue, &mark_); }
  protect_level(const protect_level&) = delete;
  protect_level& operator=(const protect_level&) = delete;
  protect_level(protect_level&&) = delete;
  protect_level& operator=(protect_level&&) = delete;

  // The normal path: a body that returns keeps the stack balanced, so the
  // mark is on top.
  void release() {
    Rf_unprotect(1);
    held_ = false;
  }

  ~protect_level() {
    if (!held_) return;
    // The body may have left no slot free. Removing one R_NilValue frees one
    // (the search runs down from the top, so it stops at the mark at the
    // latest), which finds the top; everything from the mark up then goes.
    Rf_unprotect_ptr(R_NilValue);
    PROTECT_INDEX top = 0;
    R_ProtectWithIndex(R_NilValue, &top);
    Rf_unprotect(top - mark_ + 1);
  }

 private:
  PROTECT_INDEX mark_ = 0;
  bool held_ = true;
};

// How the guarded body ended. Everything that can leave through R is decided
// inside the catch handlers, but acted on only after them.
enum class escape { interrupt, unwind, condition };

struct exit_plan {
  escape how;
  // The unwind token, or the condition (then protected once).
  SEXP payload;
};

// R's `longjmp` must never leave a catch handler: the C++ run time would
// never destroy the exception object or pop its record of the exception in
// flight. So the handlers only classify and build, and this function does the
// jumping once every handler has ended.
[[noreturn]] inline void resume_unwind(SEXP token) {
  // Rcpp may hand the token over wrapped in a one-element sentinel list, so
  // that it can cross a boundary as an ordinary value.
  if (Rf_inherits(token, "Rcpp:longjumpSentinel") && TYPEOF(token) == VECSXP &&
      Rf_length(token) == 1) {
    token = VECTOR_ELT(token, 0);
  }
  // The thrower preserved the token so that it survived the C++ unwinding;
  // R needs nothing more from us than the token itself.
  R_ReleaseObject(token);
  R_ContinueUnwind(token);
}

// Raises `condition` through base R's own `stop`, never a user's function of
// that name. `condition` arrives protected; `stop` does not return, so the
// unprotect below only keeps the books should it ever do so.
inline SEXP signal_condition(SEXP condition) {
  SEXP call = Rf_protect(Rf_lang2(once().stop, condition));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(2);
  return R_NilValue;
}

inline SEXP try_error_from(void* message) {
  return ::string_to_try_error(*static_cast<const std::string*>(message));
}

// The unknown-reason error. Rcpp's builder evaluates `simpleError`, found from
// the global environment, with a bare Rf_eval, so a user's function of that
// name can raise an R error there. Under unwind protection that error arrives
// here as a C++ exception, instead of as a longjmp out of the catch handler
// that would leak the exception in flight. The message is built in this
// frame, which the longjmp inside the protection never crosses.
inline exit_plan unknown_reason() {
  std::string message("c++ exception (unknown reason)");
  try {
    return {escape::condition,
            Rf_protect(Rcpp::unwindProtect(try_error_from, &message))};
  } catch (const Rcpp::LongjumpException& e) {
    return {escape::unwind, e.token};
  }
}

// R dispatches a method on a class by pasting the generic's name and the
// class name into a buffer of 512 bytes, and a longer class name is an
// error in every method call on the condition ("class name too long in
// 'conditionMessage'"). A C++ class name longer than this stays out of the
// class vector, and the condition carries it as `cppclass` instead.
constexpr int max_class_name = 255;

// The longest string R holds is INT_MAX bytes; Rcpp's builder would ask R
// for a longer one, and R's error would leave the builder's own copy of the
// message behind. A longer message is cut to its first megabyte.
constexpr std::size_t max_message = INT_MAX;
constexpr std::size_t kept_of_cut_message = std::size_t{1} << 20;

// Not std::to_string: its digit table is a GNU unique symbol, which would
// keep the library mapped after dyn.unload().
inline std::string decimal(std::size_t n) {
  constexpr std::size_t base = 10;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + n % base));
    n /= base;
  } while (n > 0);
  return digits;
}

class cut_message : public std::exception {
 public:
  explicit cut_message(const char* message)
      : text_(std::string(message, kept_of_cut_message) + " [message cut: " +
              decimal(std::strlen(message)) +
              " bytes, more than R's limit of 2^31-1]") {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// What one of Rcpp's condition builders is asked for. The builder runs under
// R's unwind protection, so everything that must outlive an R error in it
// lives here, in the frame of the catch handler's callee.
template <typename Exception>
struct condition_job {
  const Exception& exception;
  bool include_call;
  // The C++ class name, when `exception` stands in for the real one.
  const std::string* class_name;
  // Set when the builder threw instead of returning.
  bool failed;
  exit_plan failure;
};

// Rcpp's builder evaluates `sys.calls` from the global environment and
// walks the pairlist it returns with no check: a user's function of that name
// that returns anything else crashes R there. When the `sys.calls` that R
// finds there is not base R's, the guard calls it itself, keeps its R error
// as Rcpp would, and takes the call from a pairlist only.
inline bool own_sys_calls_visible() {
  SEXP name = Rf_install("sys.calls");
  return Rf_findFun(name, R_GlobalEnv) == Rf_findFun(name, R_BaseEnv);
}

inline SEXP call_from_users_sys_calls() {
  SEXP calls =
      Rf_protect(Rf_eval(Rf_lang1(Rf_install("sys.calls")), R_GlobalEnv));
  SEXP call = R_NilValue;
  // As Rcpp does: the last call but one, the last being `sys.calls()`.
  if (TYPEOF(calls) == LISTSXP) {
    SEXP previous = calls;
    for (SEXP cell = calls; TYPEOF(CDR(cell)) == LISTSXP; cell = CDR(cell)) {
      previous = cell;
    }
    call = CAR(previous);
  }
  Rf_unprotect(1);
  return call;
}

// The condition's class vector, with a C++ class name that R can dispatch
// on: the real one for a stand-in exception, and a long one moved out.
inline SEXP with_usable_class(SEXP condition, const std::string* class_name) {
  SEXP classes = Rf_getAttrib(condition, R_ClassSymbol);
  if (class_name != nullptr) {
    SET_STRING_ELT(classes, 0,
                   Rf_mkCharLen(class_name->data(),
                                static_cast<int>(class_name->size())));
  }
  SEXP name = STRING_ELT(classes, 0);
  if (LENGTH(name) <= max_class_name) return condition;

  R_xlen_t n = Rf_xlength(condition);
  SEXP names = Rf_getAttrib(condition, R_NamesSymbol);
  SEXP longer = Rf_protect(Rf_allocVector(VECSXP, n + 1));
  SEXP longer_names = Rf_protect(Rf_allocVector(STRSXP, n + 1));
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_VECTOR_ELT(longer, i, VECTOR_ELT(condition, i));
    SET_STRING_ELT(longer_names, i, STRING_ELT(names, i));
  }
  SET_VECTOR_ELT(longer, n, Rf_ScalarString(name));
  SET_STRING_ELT(longer_names, n, Rf_mkChar("cppclass"));
  Rf_setAttrib(longer, R_NamesSymbol, longer_names);
  SEXP shorter = Rf_protect(Rf_allocVector(STRSXP, Rf_xlength(classes) - 1));
  for (R_xlen_t i = 1; i < Rf_xlength(classes); ++i) {
    SET_STRING_ELT(shorter, i - 1, STRING_ELT(classes, i));
  }
  Rf_setAttrib(longer, R_ClassSymbol, shorter);
  Rf_unprotect(3);
  return longer;
}

template <typename Exception>
SEXP build(const condition_job<Exception>& job) {
  SEXP condition = R_NilValue;
  if (job.include_call && !own_sys_calls_visible()) {
    // The builder clears the stack trace, so it is taken first.
    SEXP stack = Rf_protect(::rcpp_get_stack_trace());
    SEXP call = Rf_protect(call_from_users_sys_calls());
    condition = Rf_protect(
        ::exception_to_condition_template<Exception>(job.exception, false));
    SET_VECTOR_ELT(condition, 1, call);
    SET_VECTOR_ELT(condition, 2, stack);
    Rf_unprotect(3);
  } else {
    condition = ::exception_to_condition_template<Exception>(job.exception,
                                                            job.include_call);
  }
  Rf_protect(condition);
  condition = with_usable_class(condition, job.class_name);
  Rf_unprotect(1);
  return condition;
}

// Runs under R_UnwindProtect, whose C frames no C++ exception may cross:
// R's context stack would keep a frame that no longer exists.
template <typename Exception>
SEXP run_build(void* data) {
  auto& job = *static_cast<condition_job<Exception>*>(data);
  try {
    return build(job);
  } catch (const Rcpp::LongjumpException& e) {
    job.failure = {escape::unwind, e.token};
  } catch (...) {
    job.failure = {escape::condition, R_NilValue};
  }
  job.failed = true;
  return R_NilValue;
}

// Runs one of Rcpp's condition builders under R's unwind protection. Rcpp's
// builders call R's API directly, and R's errors there (a user's `sys.calls`
// that raises one, a string R cannot hold, memory) would otherwise longjmp
// out of the catch handler that called this. Such an error is resumed once
// the handlers have ended, so R sees it as the error it was. Any other
// exception from a builder falls back to the unknown-reason error.
template <typename Exception>
exit_plan condition_from(const Exception& e, bool include_call,
                         const std::string* class_name) {
  condition_job<Exception> job{e, include_call, class_name, false, {}};
  SEXP condition = Rcpp::unwindProtect(run_build<Exception>, &job);
  if (!job.failed) return {escape::condition, Rf_protect(condition)};
  if (job.failure.how == escape::unwind) return job.failure;
  return unknown_reason();
}

// A message longer than R can hold goes to the builder as a stand-in, cut,
// with the real class name put back afterwards.
template <typename Exception>
exit_plan condition_of(const Exception& e, bool include_call) {
  try {
    const char* message = e.what();
    if (std::strlen(message) <= max_message) {
      return condition_from(e, include_call, nullptr);
    }
    const std::string class_name = ::demangle(typeid(e).name());
    const cut_message stand_in(message);
    return condition_from<std::exception>(stand_in, include_call, &class_name);
  } catch (const Rcpp::LongjumpException& jump) {
    return {escape::unwind, jump.token};
  } catch (...) {
  }
  return unknown_reason();
}

inline SEXP copy_stack_trace(void* exception) {
  static_cast<const Rcpp::exception*>(exception)->copy_stack_trace_to_r();
  return R_NilValue;
}

inline exit_plan condition_of_rcpp(const Rcpp::exception& e) {
  try {
    Rcpp::unwindProtect(copy_stack_trace,
                        const_cast<Rcpp::exception*>(&e));  // NOLINT
  } catch (const Rcpp::LongjumpException& jump) {
    return {escape::unwind, jump.token};
  } catch (...) {
    return unknown_reason();
  }
  return condition_of<Rcpp::exception>(e, e.include_call());
}

inline SEXP raise_warning(void* message) {
  // R's only way to raise a warning from C is a C vararg function.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  Rf_warningcall(R_NilValue, "%s", static_cast<const char*>(message));
  return R_NilValue;
}

}  // namespace detail

// Raises an R warning from a guarded body. A handler that turns the warning
// into a jump (`tryCatch(warning = )`, `options(warn = 2)`) makes this throw
// Rcpp's unwind exception instead, so that the body's destructors run and
// the guard leaves the random-number scope before R's jump goes on; a bare
// `Rf_warning` (which `Rcpp::warning` is) would jump straight through both.
inline void warning(const char* message) {
  Rcpp::unwindProtect(detail::raise_warning,
                      const_cast<char*>(message));  // NOLINT: R only reads it
}

inline void warning(const std::string& message) { warning(message.c_str()); }

namespace detail {

// A body that returns nothing gives R's NULL.
template <typename Body>
auto run(Body& body, std::false_type) -> decltype(body()) {
  return body();
}

template <typename Body>
SEXP run(Body& body, std::true_type) {
  body();
  return R_NilValue;
}

template <typename Body>
auto run(Body& body)
    -> decltype(run(body, std::is_void<decltype(body())>{})) {
  return run(body, std::is_void<decltype(body())>{});
}

// The body's value, in the random-number scope. Declaration order is
// destruction order: the body's temporary goes first, then what the body
// left on the protect stack, then the scope is left, then the result holder
// releases its token, on the normal and the exceptional path alike. The
// holder keeps the value preserved while leaving the scope allocates.
template <typename Body>
SEXP value_of(Body& body, std::integral_constant<rng, rng::scoped>) {
  Rcpp::RObject result;
  {
    Rcpp::RNGScope rng_scope;
    detail::protect_level level;
    // The assignment protects the new value while it is being preserved
    // and keeps the protect stack balanced, so the temporary can go.
    result = run(body);
    level.release();
  }
  // The holder's token is released as this returns, but nothing allocates
  // between here and R receiving the value.
  return result;
}

// Without the scope nothing allocates between the body's return and R's
// receiving its value, so the value needs no holder.
template <typename Body>
SEXP value_of(Body& body, std::integral_constant<rng, rng::unscoped>) {
  detail::protect_level level;
  SEXP result = Rcpp::wrap(run(body));
  level.release();
  return result;
}

}  // namespace detail

// Runs `body` and returns its value to R, inside the random-number scope
// unless `Scope` is `rng::unscoped`. `body` returns anything that
// `Rcpp::wrap` takes, or nothing.
//
// No exception leaves this function. An interrupt is handed to R's interrupt
// handling, an R unwind that was caught on the way through C++ is resumed, and
// everything else is raised as an R error condition.
template <rng Scope = rng::scoped, typename Body>
SEXP guarded_call(Body body) {
  // Every path but success leaves this frame by R's longjmp, which runs no
  // destructors; only the body itself is still alive then.
  static_assert(std::is_trivially_destructible<Body>::value,
                "tarvelock::guarded_call: the body owns something (a "
                "std::string or an Rcpp object captured by value, say), and "
                "R may longjmp past it. Capture SEXP handles only and build "
                "strings and Rcpp objects inside the body, or write the "
                "routine as a function of SEXP arguments and register it "
                "with TARVELOCK_CALL_METHOD.");
  // Outside the try block on purpose: it runs before any C++ object exists
  // that an R error here could skip, and the error path depends on it.
  detail::prepare();

  detail::exit_plan plan{detail::escape::condition, R_NilValue};
  try {
    return detail::value_of(body, std::integral_constant<rng, Scope>{});
  } catch (const Rcpp::internal::InterruptedException&) {
    plan.how = detail::escape::interrupt;
  } catch (const Rcpp::LongjumpException& e) {
    plan = {detail::escape::unwind, e.token};
  } catch (const Rcpp::exception& e) {
    plan = detail::condition_of_rcpp(e);
  } catch (const std::exception& e) {
    plan = detail::condition_of<std::exception>(e, true);
  } catch (...) {
    plan = detail::unknown_reason();
  }

  switch (plan.how) {
    case detail::escape::interrupt:
      // Returns only when R defers the interrupt, for instance while
      // interrupts are suspended.
      Rf_onintr();
      return R_NilValue;
    case detail::escape::unwind:
      detail::resume_unwind(plan.payload);
    case detail::escape::condition:
      break;
  }
  return detail::signal_condition(plan.payload);
}

namespace detail {

template <typename T>
struct is_sexp : std::is_same<T, SEXP> {};

template <typename... Ts>
struct all_sexp : std::true_type {};

template <typename T, typename... Ts>
struct all_sexp<T, Ts...>
    : std::integral_constant<bool, is_sexp<T>::value && all_sexp<Ts...>::value> {
};

template <typename Pointer, Pointer Routine, rng Scope>
struct entry_point {
  static_assert(sizeof(Pointer) == 0,
                "TARVELOCK_CALL_METHOD: the routine must be a function, "
                "named as it is declared");
};

// The entry point R calls for `Routine`. It owns nothing but the argument
// handles, so R's longjmp past it leaks nothing; everything else lives in
// `Routine`'s frame, which C++ unwinds before the guard acts.
template <typename Result, typename... Args, Result (*Routine)(Args...),
          rng Scope>
struct entry_point<Result (*)(Args...), Routine, Scope> {
  static_assert(all_sexp<Args...>::value,
                "TARVELOCK_CALL_METHOD: `.Call` passes R objects, so every "
                "argument of the routine is a SEXP; convert it inside the "
                "routine (Rcpp::NumericVector values(x), say)");
  static constexpr int arity = sizeof...(Args);
  static SEXP call(Args... args) {
    return guarded_call<Scope>([args...] { return Routine(args...); });
  }
};

}  // namespace detail

// The routine-table entry for `Routine` under `name`, with its number of
// arguments. The cast goes through `void (*)()`, which compilers take as
// the generic function type, so `-Wcast-function-type` stays quiet.
template <typename Pointer, Pointer Routine, rng Scope = rng::scoped>
R_CallMethodDef call_method(const char* name) noexcept {
  using entry = detail::entry_point<Pointer, Routine, Scope>;
  return {name,
          reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&entry::call)),
          entry::arity};
}

}  // namespace tarvelock

// `{"name", routine, n}` for R's table of `.Call` routines, where `routine`
// is an ordinary C++ function of n SEXP arguments, run through the guard in
// the random-number scope, or without it.
// `routine` goes in bare: a pointer as a template argument must be written
// `&name`, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TARVELOCK_CALL_METHOD(name, routine) \
  ::tarvelock::call_method<decltype(&routine), &routine>((name))
#define TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE(name, routine) \
  ::tarvelock::call_method<decltype(&routine), &routine,       \
                           ::tarvelock::rng::unscoped>((name))
// NOLINTEND(bugprone-macro-parentheses)

#endif  // TARVELOCK_CALL_GUARD_H
