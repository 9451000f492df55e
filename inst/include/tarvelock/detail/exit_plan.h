// How a guarded call ends when its body did not return, the steps that every
// such ending takes first (the body's protections dropped, the
// random-number scope left), and the jumps that act on it once every catch
// handler has ended: the resumed unwind and base R's `stop`. Internal; uses
// the one-time state, the guard's unwind protection and the mark.

#ifndef TARVELOCK_DETAIL_EXIT_PLAN_H
#define TARVELOCK_DETAIL_EXIT_PLAN_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "prepare.h"         // once(): the cached `stop` symbol, the token
#include "protect_level.h"   // drop_above_mark()
#include "protected_call.h"  // protected_call()

namespace tarvelock {
namespace detail {

// `none`: nothing has decided yet.
enum class escape { none, interrupt, unwind, condition };

struct exit_plan {
  escape how;
  // The unwind token (Rcpp's, or the guard's own), or the condition, which
  // the mark holds.
  SEXP payload;
};

// Leaves Rcpp's random-number scope. Its collection would deliver a pending
// interrupt, whose jump would skip the writing of the seed, and the next
// draw would repeat this call's; so interrupts wait until R has written it.
// An R error here (a `.Random.seed` that cannot be written) restores them as
// it jumps.
inline SEXP exit_rng_scope(void* /* unused */) {
  const interrupts_held held;
  Rcpp::internal::exitRNGScope();
  return R_NilValue;
}

// Leaves the scope under the guard's unwind protection, with the token of
// its own; false when R jumped.
inline bool leave_rng_scope() {
  SEXP unused = R_NilValue;
  return protected_call(exit_rng_scope, nullptr, &unused, once().scope_token);
}

// What every exceptional ending does first, in a catch handler: drops what
// the body left on the protect stack, then leaves the scope, each under the
// guard's unwind protection, so that no R jump can leave the handler. A jump
// in either is the call's ending, resumed once the handler has ended.
inline exit_plan leave_body(PROTECT_INDEX mark, bool scoped) {
  SEXP unused = R_NilValue;
  const bool dropped = protected_call(drop_above_mark, &mark, &unused);
  const bool left = !scoped || leave_rng_scope();
  if (!dropped) return {escape::unwind, once().token};
  if (!left) return {escape::unwind, once().scope_token};
  return {escape::none, R_NilValue};
}

// Rcpp's unwind token, unwrapped from the one-element sentinel list that
// Rcpp may hand it over in, so that it can cross a boundary as a value.
inline SEXP unwrapped_token(SEXP token) {
  if (Rf_inherits(token, "Rcpp:longjumpSentinel") && TYPEOF(token) == VECSXP &&
      Rf_length(token) == 1) {
    return VECTOR_ELT(token, 0);
  }
  return token;
}

// The token of an unwind exception, held by the mark from here until R
// takes it back, whatever runs before then (the handler of an interrupt
// delivered first, which may collect and then resume). Rcpp and
// jump_safe() preserved it so that it survived the C++ unwinding, and that
// preservation is given back here.
inline SEXP held_token(const Rcpp::LongjumpException& e, PROTECT_INDEX mark) {
  SEXP token = unwrapped_token(e.token);
  R_Reprotect(token, mark);
  R_ReleaseObject(token);
  return token;
}

// Destroys the exception that a handler kept, after the handler has ended.
// A destructor that throws (one declared noexcept(false), which no class
// derived from std::exception can be) replaces it with its own exception,
// which is destroyed the same way in turn, so that none leaves the guard.
inline void destroy(std::exception_ptr& caught) {
  while (caught) {
    try {
      try {
        std::rethrow_exception(caught);
      } catch (...) {
        caught = nullptr;
      }
    } catch (...) {
      caught = std::current_exception();
    }
  }
}

// An interrupt that came while the guard held interrupts off, or while
// nothing allocated, is delivered before the call ends, as R would have
// delivered it had the guard not been in the way; nothing of C++ is left
// by then.
inline void deliver_pending_interrupt() {
  if (R_interrupts_pending) Rf_onintr();
}

// R's `longjmp` must never leave a catch handler: the C++ run time would
// never destroy the exception object or pop its record of the exception in
// flight. So the handlers only classify and build, and this function does the
// jumping once every handler has ended.
[[noreturn]] inline void resume_unwind(SEXP token) {
  deliver_pending_interrupt();
  R_ContinueUnwind(token);
}

// Raises `condition` through base R's own `stop`, never a user's function of
// that name; the mark holds the condition, then the call. Should a base
// `stop` that someone has rebound return, the call returns NULL with the
// stack as its caller left it.
inline SEXP signal_condition(SEXP condition, PROTECT_INDEX mark) {
  deliver_pending_interrupt();
  SEXP call = Rf_lang2(once().stop, condition);
  R_Reprotect(call, mark);
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);
  return R_NilValue;
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_EXIT_PLAN_H
