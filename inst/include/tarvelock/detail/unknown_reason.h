// The error for an exception that is not a std::exception:
// "c++ exception (unknown reason)". Internal; uses the exit plan.

#ifndef TARVELOCK_DETAIL_UNKNOWN_REASON_H
#define TARVELOCK_DETAIL_UNKNOWN_REASON_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "exit_plan.h"  // exit_plan, escape

namespace tarvelock {
namespace detail {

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

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_UNKNOWN_REASON_H
