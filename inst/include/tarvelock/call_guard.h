// The one place where C++ exceptions become R signals.
//
// Every `.Call` entry point of tarvelock runs its body through
// `tarvelock::guarded_call()`. The guard is a public header so that other
// compiled code (a test library, another package with
// `LinkingTo: tarvelock, Rcpp`) can run its own bodies through this very
// code: tarvelock's own routine never throws.
//
// What the guard does: it makes sure Rcpp's namespace is loaded, runs the
// body inside Rcpp's random-number scope, and turns every C++ exception that
// leaves the body into an R signal: an Rcpp interrupt into R's interrupt
// handling, an R unwind caught by Rcpp into the resumed unwind, anything else
// into an R error condition raised by base R's own `stop`. An R error raised
// while that condition is being built (by a user's `sys.calls` or
// `simpleError`, say) reaches R as that R error.
//
// What it asks of a body:
//  - A body that calls R must do it through Rcpp's unwind protection
//    (`Rcpp::Function`, `Rcpp_fast_eval`, `Rcpp::unwindProtect`), never a bare
//    `Rf_eval`: an R error is a longjmp, and a longjmp through the body skips
//    its destructors. The guard catches C++ exceptions only, never R's own
//    errors, which leave straight through it.
//  - The body itself (the callable passed in, lambda captures included) must
//    own nothing: every exceptional path leaves the guard's frame by R's
//    longjmp, which would skip its destructor. A static_assert enforces this.
//  - It returns anything `Rcpp::RObject` can be assigned from.

#ifndef TARVELOCK_CALL_GUARD_H
#define TARVELOCK_CALL_GUARD_H

#include <R_ext/Visibility.h>  // attribute_hidden
#include <Rcpp.h>  // RObject, RNGScope, exception classes, condition builders

#include <exception>    // std::exception
#include <string>       // std::string
#include <type_traits>  // std::is_trivially_destructible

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

// `stop` is looked up once per library; only the error path needs it.
// Rf_install cannot fail here (base R defines `stop`, so the symbol exists),
// and were it ever to jump, the pointer would stay null and be retried.
attribute_hidden inline SEXP stop_symbol() {
  static SEXP symbol = nullptr;
  if (symbol == nullptr) symbol = Rf_install("stop");
  return symbol;
}

// Rcpp's shared routines (the random-number scope, preserve and release) are
// found through R_GetCCallable, which fails unless Rcpp's namespace is
// loaded, and Rcpp caches each address in a function-local static of its
// own. So the namespace is loaded before any of them is first used: here,
// where a failure is an ordinary R error from `getNamespace`, the same on
// every call, and no C++ object is alive yet for its longjmp to skip.
attribute_hidden inline void require_rcpp() {
  static bool loaded = false;
  if (loaded) return;
  // Evaluated in base, so that no user's `getNamespace` is called instead.
  SEXP call =
      Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);
  loaded = true;
}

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
  SEXP call = Rf_protect(Rf_lang2(stop_symbol(), condition));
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

// Runs one of Rcpp's condition builders. With the call included, they
// evaluate `sys.calls` from the global environment through Rcpp's unwind
// protection: a user's function of that name that raises an R error makes the
// builder throw Rcpp's unwind exception, which must not leave the catch
// handler that called this. The R error is resumed instead, so R sees it as
// if the user's code had raised it. Any other exception from a builder falls
// back to the unknown-reason error.
template <typename Build>
exit_plan condition_from(Build build) {
  try {
    return {escape::condition, Rf_protect(build())};
  } catch (const Rcpp::LongjumpException& e) {
    return {escape::unwind, e.token};
  } catch (...) {
    return unknown_reason();
  }
}

}  // namespace detail

// Runs `body` inside the random-number scope and returns its value to R.
// `body` returns anything that `Rcpp::RObject` can be assigned from.
//
// No exception leaves this function. An interrupt is handed to R's interrupt
// handling, an R unwind that was caught on the way through C++ is resumed, and
// everything else is raised as an R error condition.
template <typename Body>
SEXP guarded_call(Body body) {
  // Every path but success leaves this frame by R's longjmp, which runs no
  // destructors; only the body itself is still alive then.
  static_assert(std::is_trivially_destructible<Body>::value,
                "the body must not own anything: R may longjmp past it");
  // Outside the try block on purpose: they run before any C++ object exists
  // that an R error here could skip, and the error path depends on the
  // symbol.
  detail::require_rcpp();
  detail::stop_symbol();

  detail::exit_plan plan{detail::escape::condition, R_NilValue};
  try {
    // Declaration order is destruction order: the body's temporary goes
    // first, then the random-number scope is left, then the result holder
    // releases its token, on the normal and the exceptional path alike.
    Rcpp::RObject result;
    {
      Rcpp::RNGScope rng_scope;
      // The assignment protects the new value while it is being preserved
      // and keeps the protect stack balanced, so the temporary can go.
      result = body();
    }
    // The holder's token is released as this returns, but nothing allocates
    // between here and R receiving the value.
    return result;
  } catch (const Rcpp::internal::InterruptedException&) {
    plan.how = detail::escape::interrupt;
  } catch (const Rcpp::LongjumpException& e) {
    plan = {detail::escape::unwind, e.token};
  } catch (const Rcpp::exception& e) {
    plan = detail::condition_from([&e] {
      e.copy_stack_trace_to_r();
      return ::exception_to_condition_template<Rcpp::exception>(
          e, e.include_call());
    });
  } catch (const std::exception& e) {
    plan = detail::condition_from([&e] {
      return ::exception_to_condition_template<std::exception>(e, true);
    });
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

}  // namespace tarvelock

#endif  // TARVELOCK_CALL_GUARD_H
