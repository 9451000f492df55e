// tarvelock::warning(), the jump-safe way for a guarded body to raise an R
// warning. Public; uses jump_safe().

#ifndef TARVELOCK_WARNING_H
#define TARVELOCK_WARNING_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "jump_safe.h"  // jump_safe()

namespace tarvelock {

// Raises an R warning from a guarded body. A handler that turns the warning
// into a jump (`tryCatch(warning = )`, `options(warn = 2)`) makes this throw
// Rcpp's unwind exception instead, so that the body's destructors run and
// the guard leaves the random-number scope before R's jump goes on; a bare
// `Rf_warning` (which `Rcpp::warning` is) would jump straight through both.
// It goes through jump_safe(), whose token is made with interrupts held:
// Rcpp::unwindProtect makes its own where an interrupt would jump through
// the body.
inline void warning(const char* message) {
  jump_safe([message] {
    // R's only way to raise a warning from C is a C vararg function.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    Rf_warningcall(R_NilValue, "%s", message);
    return R_NilValue;
  });
}

inline void warning(const std::string& message) { warning(message.c_str()); }

}  // namespace tarvelock

#endif  // TARVELOCK_WARNING_H
