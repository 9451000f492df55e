// The one place where C++ exceptions become R signals.
//
// Every `.Call` entry point of tarvelock runs its body through
// `tarvelock::guarded_call()`. It lives in a header, rather than in src/, so
// that a test-only library can drive each exception path through this very
// code: the package's own routine never throws.

#ifndef TARVELOCK_CALL_GUARD_H
#define TARVELOCK_CALL_GUARD_H

#include <Rcpp.h>  // RObject, RNGScope, exception classes, condition builders

#include <exception>    // std::exception
#include <type_traits>  // std::is_trivially_destructible

namespace tarvelock {

// `stop` is looked up once per process; only the error path needs it, but it
// is installed before any body runs so that the error path itself never has
// to allocate a symbol.
inline SEXP stop_symbol() {
  static SEXP const symbol = Rf_install("stop");
  return symbol;
}

namespace detail {

// How the guarded body ended. Everything that can leave through R is decided
// inside the catch handlers, but acted on only after them.
enum class escape { interrupt, unwind, condition };

// R's `longjmp` must never leave a catch handler: the C++ run time would
// never destroy the exception object or pop its record of the exception in
// flight. So the handlers only classify and build, and this function does the
// jumping once every handler has ended.
[[noreturn]] inline void resume_unwind(SEXP token) {
  // The integration library may hand the token over wrapped in a one-element
  // sentinel list, so that it can cross a boundary as an ordinary value.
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
  // Outside the try block on purpose: it runs before anything can throw, and
  // the error path depends on it.
  stop_symbol();

  detail::escape how = detail::escape::condition;
  SEXP payload = R_NilValue;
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
    how = detail::escape::interrupt;
  } catch (const Rcpp::LongjumpException& e) {
    how = detail::escape::unwind;
    payload = e.token;
  } catch (const Rcpp::exception& e) {
    e.copy_stack_trace_to_r();
    payload = Rf_protect(::exception_to_condition_template<Rcpp::exception>(
        e, e.include_call()));
  } catch (const std::exception& e) {
    payload =
        Rf_protect(::exception_to_condition_template<std::exception>(e, true));
  } catch (...) {
    payload =
        Rf_protect(::string_to_try_error("c++ exception (unknown reason)"));
  }

  switch (how) {
    case detail::escape::interrupt:
      // Returns only when R defers the interrupt, for instance while
      // interrupts are suspended.
      Rf_onintr();
      return R_NilValue;
    case detail::escape::unwind:
      detail::resume_unwind(payload);
    case detail::escape::condition:
      break;
  }
  return detail::signal_condition(payload);
}

}  // namespace tarvelock

#endif  // TARVELOCK_CALL_GUARD_H
