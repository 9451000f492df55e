// What the tests read of the C++ run time, which R's own memory figures
// never show: the heap in use, and the exceptions it still holds.

#include <exception>  // std::current_exception, std::uncaught_exceptions

#include "routines.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
#include <malloc.h>  // mallinfo2
#endif

namespace mypkg {

namespace {

int exceptions_in_flight() {
#if defined(__cpp_lib_uncaught_exceptions)
  return std::uncaught_exceptions();
#else
  return std::uncaught_exception() ? 1 : 0;
#endif
}

}  // namespace

// Bytes of the heap in use, R's large vectors among them: an exception
// object or a string that is never freed shows here. NA where the C library
// cannot tell.
SEXP heap_in_use() noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 info = mallinfo2();
  return Rf_ScalarReal(static_cast<double>(info.uordblks + info.hblkhd));
#else
  return Rf_ScalarReal(NA_REAL);
#endif
}

// Whether an exception is still being handled (R jumped out of a catch
// handler, which then never ends) and how many are in flight.
SEXP exceptions_held() {
  const int handled = std::current_exception() != nullptr;
  const int in_flight = exceptions_in_flight();
  return tarvelock::jump_safe([handled, in_flight] {
    SEXP held = Rf_allocVector(INTSXP, 2);
    INTEGER(held)[0] = handled;
    INTEGER(held)[1] = in_flight;
    return held;
  });
}

}  // namespace mypkg
