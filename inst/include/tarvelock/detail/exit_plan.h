// How a guarded call ends when its body did not return, and the two jumps
// that act on it once every catch handler has ended: the resumed unwind and
// base R's `stop`. Internal; uses the one-time state.

#ifndef TARVELOCK_DETAIL_EXIT_PLAN_H
#define TARVELOCK_DETAIL_EXIT_PLAN_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "prepare.h"  // once(): the cached `stop` symbol

namespace tarvelock {
namespace detail {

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

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_EXIT_PLAN_H
