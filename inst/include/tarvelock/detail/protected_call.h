// The guard's own unwind protection: runs a stretch of C code that may make
// R jump, and reports the jump instead of taking it; and interrupts held
// off around a stretch. Internal; uses the one-time state.

#ifndef TARVELOCK_DETAIL_PROTECTED_CALL_H
#define TARVELOCK_DETAIL_PROTECTED_CALL_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "prepare.h"  // once(): the token; interrupts_held

namespace tarvelock {
namespace detail {

// R calls this once R_UnwindProtect's context has ended, so the jump below
// crosses only R_UnwindProtect's own C frame, and no C++ frame: unlike
// Rcpp's unwindProtect, which throws here, it allocates nothing, so it
// cannot fail for want of memory either.
inline void jump_back(void* jump, Rboolean jumping) {
  // NOLINTNEXTLINE(cert-err52-cpp): only a C frame lies between here and setjmp
  if (jumping) std::longjmp(*static_cast<std::jmp_buf*>(jump), 1);
}

// Runs `fun(data)` under R's unwind protection, with one of the guard's own
// tokens, made once (by default the one for everything but the scope's
// exit): nothing here allocates before the protection holds, so it is
// safe in a catch handler, where an R jump would leave the exception being
// handled for good. Returns false when R jumped out of `fun` (an R error,
// an interrupt, memory); the jump then waits in the token, for
// resume_unwind() to go on with once no C++ object is left. `fun` must let
// no C++ exception out, and own nothing that a jump would skip.
//
// R keeps the stretch's value in the token (the token is a pair, the value
// its first element), and the tokens live as long as the library: so the
// value is taken out at once, or the last value converted (a vector of
// gigabytes, say) would stay reachable after its caller had dropped it.
inline bool protected_call(SEXP (*fun)(void*), void* data, SEXP* result,
                           SEXP token) {
  std::jmp_buf jump;
  // Nothing in this frame has a destructor for the jump to skip.
  if (setjmp(jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  *result = R_UnwindProtect(fun, data, jump_back, &jump, token);
  SETCAR(token, R_NilValue);
  return true;
}

inline bool protected_call(SEXP (*fun)(void*), void* data, SEXP* result) {
  return protected_call(fun, data, result, once().token);
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_PROTECTED_CALL_H
