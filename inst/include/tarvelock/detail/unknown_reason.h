// The error for an exception that is not a std::exception, or whose
// condition cannot be built: "c++ exception (unknown reason)". Internal;
// uses the exit plan and the guard's unwind protection.

#ifndef TARVELOCK_DETAIL_UNKNOWN_REASON_H
#define TARVELOCK_DETAIL_UNKNOWN_REASON_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "exit_plan.h"       // exit_plan, escape
#include "prepare.h"         // once(): the token
#include "protected_call.h"  // protected_call()

namespace tarvelock {
namespace detail {

constexpr const char* unknown_reason_message = "c++ exception (unknown reason)";

inline SEXP try_error_from(void* message) {
  return ::string_to_try_error(*static_cast<const std::string*>(message));
}

inline SEXP plain_message(void* /* unused */) {
  return Rf_mkString(unknown_reason_message);
}

// The unknown-reason error. Rcpp's builder evaluates `simpleError`, found from
// the global environment, with a bare Rf_eval, so a user's function of that
// name can raise an R error there, which the protection turns into the
// call's ending. The message is a string of this frame, which no jump
// crosses; with no C++ memory left for it, R's own string of the same text
// stands in, and `stop` makes the same error of it.
inline exit_plan unknown_reason(PROTECT_INDEX mark) {
  SEXP condition = R_NilValue;
  bool returned = false;
  try {
    const std::string message(unknown_reason_message);
    returned = protected_call(try_error_from,
                              const_cast<std::string*>(&message),  // NOLINT
                              &condition);
  } catch (...) {
    returned = protected_call(plain_message, nullptr, &condition);
  }
  if (!returned) return {escape::unwind, once().token};
  R_Reprotect(condition, mark);
  return {escape::condition, condition};
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_UNKNOWN_REASON_H
