// Every header from outside tarvelock that the guard uses: R's, Rcpp's and
// the standard library's. The umbrella includes this first, before it hides
// the guard's own symbols, so that nothing of theirs is hidden with them.

#ifndef TARVELOCK_DETAIL_DEPENDENCIES_H
#define TARVELOCK_DETAIL_DEPENDENCIES_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

// Rinternals.h included without R_NO_REMAP defines short names (`length`,
// `error`, ...) as macros, and Rcpp's headers then fail to compile in ways
// that name neither header. Rcpp.h includes Rinternals.h itself, the right
// way.
#if defined(length) && defined(allocVector)
#error \
    "tarvelock: <Rinternals.h> was included before <tarvelock/call_guard.h> without R_NO_REMAP, and its short names break Rcpp's headers. Include <tarvelock/call_guard.h> first (it includes Rinternals.h as Rcpp needs), or define R_NO_REMAP before <Rinternals.h>."
#endif

#include <Rcpp.h>  // scope routines, exception classes, condition builders
// After Rcpp.h, which includes Rinternals.h as it needs it.
#include <R_ext/GraphicsDevice.h>  // R_interrupts_suspended, _pending
#include <R_ext/Rdynload.h>        // R_CallMethodDef, DL_FUNC
#include <R_ext/Visibility.h>      // attribute_hidden

#include <climits>      // INT_MAX
#include <csetjmp>      // std::jmp_buf, setjmp, std::longjmp
#include <cstring>      // std::strlen
#include <ctime>        // std::time_t, std::tm
#include <exception>    // std::exception, std::exception_ptr
#include <string>       // std::string
#include <type_traits>  // std::is_trivially_destructible, std::is_void
#include <typeinfo>     // typeid

#endif  // TARVELOCK_DETAIL_DEPENDENCIES_H
