// The protect-stack mark: the one slot that a guarded call takes on R's
// protect stack, which holds its result, its condition or its call to `stop`
// in turn, and from which the guard drops what a throwing body left there.
// Internal; uses the guard's unwind protection.

#ifndef TARVELOCK_DETAIL_PROTECT_LEVEL_H
#define TARVELOCK_DETAIL_PROTECT_LEVEL_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "protected_call.h"  // protected_call()

namespace tarvelock {
namespace detail {

// The mark's slot, taken before anything else of the call: with no slot
// free, R's error leaves here with nothing to skip. Every later step keeps
// its object in this slot (R_Reprotect), so the guard needs no other slot
// below the caller's level, and no protection of its own can overflow.
inline PROTECT_INDEX take_mark() {
  PROTECT_INDEX mark = 0;
  R_ProtectWithIndex(R_NilValue, &mark);
  return mark;
}

struct drop_job {
  PROTECT_INDEX mark;
  // Set when the body unprotected more than it protected: its own slots,
  // the mark and some of its caller's are gone.
  bool below_mark;
};

// Drops everything above the mark that a throwing body left, up to a full
// stack, and keeps the mark. The body may have left no slot free: removing
// one R_NilValue frees one (the search runs down from the top, so it stops
// at the mark at the latest), and the top is then one protection away.
// R's error for a body that took its caller's slots as well ("pointer not
// found") arrives as a jump, which the caller of this resumes.
inline SEXP drop_above_mark(void* data) {
  auto& job = *static_cast<drop_job*>(data);
  Rf_unprotect_ptr(R_NilValue);
  PROTECT_INDEX top = 0;
  R_ProtectWithIndex(R_NilValue, &top);
  if (top < job.mark) {
    Rf_unprotect(1);
    job.below_mark = true;
    return R_NilValue;
  }
  Rf_unprotect(top - job.mark);
  R_Reprotect(R_NilValue, job.mark);
  return R_NilValue;
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_PROTECT_LEVEL_H
