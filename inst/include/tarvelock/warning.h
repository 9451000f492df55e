// tarvelock::warning(), the jump-safe way for a guarded body to raise an R
// warning. Public; needs only R's and Rcpp's headers.

#ifndef TARVELOCK_WARNING_H
#define TARVELOCK_WARNING_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

namespace tarvelock {

namespace detail {

inline SEXP raise_warning(void* message) {
  // R's only way to raise a warning from C is a C vararg function.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  Rf_warningcall(R_NilValue, "%s", static_cast<const char*>(message));
  return R_NilValue;
}

}  // namespace detail

// Raises an R warning from a guarded body. A handler that turns the warning
// into a jump (`tryCatch(warning = )`, `options(warn = 2)`) makes this throw
// Rcpp's unwind exception instead, so that the body's destructors run and
// the guard leaves the random-number scope before R's jump goes on; a bare
// `Rf_warning` (which `Rcpp::warning` is) would jump straight through both.
inline void warning(const char* message) {
  Rcpp::unwindProtect(detail::raise_warning,
                      const_cast<char*>(message));  // NOLINT: R only reads it
}

inline void warning(const std::string& message) { warning(message.c_str()); }

}  // namespace tarvelock

#endif  // TARVELOCK_WARNING_H
