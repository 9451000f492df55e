// tarvelock::jump_safe(), the way for a guarded body to call R's API where R
// may jump (any allocation: a pending interrupt is delivered at a
// collection, and memory may run out), and to make Rcpp objects of what R
// returns. Public; needs only R's and Rcpp's headers.

#ifndef TARVELOCK_JUMP_SAFE_H
#define TARVELOCK_JUMP_SAFE_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "detail/prepare.h"  // interrupts_held

namespace tarvelock {

namespace detail {

// R's jump out of a protected stretch becomes Rcpp's unwind exception here,
// once R_UnwindProtect's context has ended. Preserving the token allocates,
// and an interrupt delivered there would jump through the body after all;
// so interrupts wait while it does. The guard releases the token as it
// resumes the jump; a body that catches the exception must rethrow it.
inline void throw_unwind(void* token, Rboolean jumping) {
  if (!jumping) return;
  {
    const interrupts_held held;
    R_PreserveObject(static_cast<SEXP>(token));
  }
  throw Rcpp::LongjumpException(static_cast<SEXP>(token));
}

template <typename Fun>
SEXP call_fun(void* fun) {
  return (*static_cast<Fun*>(fun))();
}

}  // namespace detail

// Calls `fun`, a callable of no arguments that returns a SEXP, under R's
// unwind protection: an R error, an interrupt or R's failure to allocate
// inside it becomes Rcpp's unwind exception, so C++ destroys the body's
// objects and the guard resumes R's jump. Unlike Rcpp::unwindProtect, it
// makes its continuation token with interrupts held off, so that no
// interrupt can jump before the protection holds. `fun` runs between R's C
// frames, so it must own nothing and let no C++ exception out: call R's C
// API there, nothing more. What it returns is unprotected.
template <typename Fun>
SEXP jump_safe(Fun fun) {
  static_assert(std::is_trivially_destructible<Fun>::value,
                "tarvelock::jump_safe: `fun` owns something (a std::string "
                "or an Rcpp object captured by value, say), which R's jump "
                "would skip; capture SEXP handles and plain values only");
  SEXP token = R_NilValue;
  {
    const detail::interrupts_held held;
    token = R_MakeUnwindCont();
  }
  Rcpp::Shield<SEXP> kept(token);
  return R_UnwindProtect(detail::call_fun<Fun>, &fun, detail::throw_unwind,
                         token, token);
}

// The Rcpp object (Rcpp::NumericVector, say) of what `fun` returns, made as
// jump_safe() does. Rcpp preserves the object, which allocates, so
// interrupts wait while it does, and one that came meanwhile is thrown as
// Rcpp's interrupt exception once the object exists, which C++ then
// destroys with the body's others.
template <typename Object, typename Fun>
Object jump_safe(Fun fun) {
  Rcpp::Shield<SEXP> value(jump_safe(fun));
  bool deliver = false;
  Object object = [&] {
    const detail::interrupts_held held;
    Object made(static_cast<SEXP>(value));
    deliver = !held.were_held();
    return made;
  }();
  if (deliver && R_interrupts_pending) {
    R_interrupts_pending = 0;
    throw Rcpp::internal::InterruptedException();
  }
  return object;
}

}  // namespace tarvelock

#endif  // TARVELOCK_JUMP_SAFE_H
