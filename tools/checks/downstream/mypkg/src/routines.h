// The package's routines, declared once for the file that registers them and
// the files that define them. A declaration that differs from its
// definition (another argument list) still compiles and links, as an
// overload that nothing defines, and fails only when R loads the library.

#ifndef MYPKG_ROUTINES_H
#define MYPKG_ROUTINES_H

#include <tarvelock/call_guard.h>  // SEXP, TARVELOCK_CALL_METHOD

namespace mypkg {

// Validate their arguments (arguments.cpp).
SEXP checked_mean(SEXP x);
SEXP greeting(SEXP name);
SEXP count_na(SEXP x);
SEXP vector_length(SEXP x) noexcept;

// Call back into R, wait or draw (callbacks.cpp).
SEXP apply_twice(SEXP f, SEXP x);
SEXP wait_for_interrupt(SEXP seconds);
SEXP draw_uniforms(SEXP n);
SEXP draw_in_blocks(SEXP n, SEXP size);
SEXP draws_made() noexcept;

// What the tests read of the C++ run time (run_time.cpp).
SEXP heap_in_use() noexcept;
SEXP exceptions_held();

}  // namespace mypkg

#endif  // MYPKG_ROUTINES_H
