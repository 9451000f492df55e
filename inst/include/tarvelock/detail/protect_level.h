// The protect-stack mark: the one slot that a guarded call takes on R's
// protect stack, which holds its result, its condition or its call to `stop`
// in turn, and from which the guard drops what a throwing body left there.
// Internal; uses the one-time state.

#ifndef TARVELOCK_DETAIL_PROTECT_LEVEL_H
#define TARVELOCK_DETAIL_PROTECT_LEVEL_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "prepare.h"  // once(): the token

namespace tarvelock {
namespace detail {

// The protect slots that a body written with the guard's forms may take
// at once, with the conversion of its value and the writing of the seed:
// jump_safe<Object>() takes five at most (its value, its token, and what
// R's allocator and Rcpp's preservation take while they collect), R's
// writing of the seed fewer. Each call makes sure of them before the body
// starts, so that a stack too full for them ends the call in R's overflow
// error while no C++ object exists, rather than in a jump through the body.
constexpr int body_slots = 8;

// The mark's slot, taken before anything else of the call: with no slot
// free, R's error leaves here with nothing to skip. Every later step keeps
// its object in this slot (R_Reprotect), so the guard needs no other slot
// below the caller's level, and no protection of its own can overflow.
//
// R writes the index through a pointer. One to a local would give R an
// address in the entry point's frame, which costs every call a
// stack-protector canary and a store; a static, read back at once, costs a
// load. A guarded call that R enters meanwhile (none can: nothing runs
// between the two) would only overwrite it.
inline PROTECT_INDEX take_mark() {
  R_ProtectWithIndex(R_NilValue, &once().mark_index);
  for (int i = 0; i < body_slots; ++i) Rf_protect(R_NilValue);
  Rf_unprotect(body_slots);
  return once().mark_index;
}

// Drops everything above the mark that a throwing body left, up to a full
// stack, and keeps the mark. The guard's token goes into the mark's slot
// first, which R refuses with an error of its own ("R_Reprotect: only N
// protected items") when the body unprotected more than it protected and
// took the mark: nothing below the mark is then touched. Removing the
// token frees a slot even when the body left none (the search runs down
// from the top and stops at the mark, where no other copy of the token can
// be), and the top is then one protection away.
inline SEXP drop_above_mark(void* data) {
  const PROTECT_INDEX mark = *static_cast<const PROTECT_INDEX*>(data);
  R_Reprotect(once().token, mark);
  Rf_unprotect_ptr(once().token);
  PROTECT_INDEX top = 0;
  R_ProtectWithIndex(R_NilValue, &top);
  Rf_unprotect(top - mark);
  R_Reprotect(R_NilValue, mark);
  return R_NilValue;
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_PROTECT_LEVEL_H
