// The one place where C++ exceptions become R signals.
//
// Every `.Call` entry point of tarvelock runs its body through
// `tarvelock::guarded_call()`. The guard is a public header so that other
// compiled code (a test library, another package with
// `LinkingTo: tarvelock, Rcpp`) can run its own routines through this very
// code: tarvelock's own routine never throws.
//
// What the guard does: it makes sure Rcpp's namespace is loaded, runs the
// body inside Rcpp's random-number scope (unless the call site asks for
// `tarvelock::rng::unscoped`), and turns every C++ exception that leaves the
// body into an R signal: an Rcpp interrupt into R's interrupt handling, an R
// unwind caught by Rcpp into the resumed unwind, anything else into an R
// error condition raised by base R's own `stop`. An R error raised while
// that condition is being built (by a user's `sys.calls` or `simpleError`,
// say) reaches R as that R error. Protections that a throwing body left on
// R's protect stack are dropped before anything else calls R.
//
// The easy way, and the safe one: write the routine as an ordinary C++
// function of `SEXP` arguments, and register it with
// `TARVELOCK_CALL_METHOD("name", routine)`, which writes the entry point
// that R calls. C++ destroys the routine's locals (strings, Rcpp vectors)
// before the guard acts, so a throw leaks none of them.
//
// What it asks of a body, and of a hand-written entry point:
//  - On every exceptional path R leaves the guard's frame, and the frame of
//    the function that called it, by longjmp, which runs no destructors. So
//    the callable passed in (its captures included) must own nothing, which
//    a static_assert checks; and the function that calls `guarded_call`
//    must own nothing either, which nothing can check: its only locals are
//    `SEXP` handles, and it returns `guarded_call(...)` at once.
//  - A body that calls R must do it through Rcpp's unwind protection
//    (`Rcpp::Function`, `Rcpp_fast_eval`, `Rcpp::unwindProtect`), never a bare
//    `Rf_eval`: an R error is a longjmp, and a longjmp through the body skips
//    its destructors. The guard catches C++ exceptions only, never R's own
//    errors, which leave straight through it.
//  - The same goes for warnings: a handler can turn a warning into a jump
//    (`tryCatch(warning = )`, `options(warn = 2)`), so a body warns with
//    `tarvelock::warning()`, never `Rcpp::warning()` or `Rf_warning()`.
//  - It returns anything `Rcpp::wrap` takes, or nothing (R sees NULL).
//  - It runs on R's main thread, as all of R's API must: called from
//    another thread, R's own checks would jump across threads, and nothing
//    here can make that safe.
//
// The guard is header-only and split by concern; this header includes the
// others, and is the one an author includes:
//   version.h               TARVELOCK_VERSION and its parts
//   rng.h                   tarvelock::rng, the random-number scope's choice
//   jump_safe.h             tarvelock::jump_safe(), R's API where R may jump
//   warning.h               tarvelock::warning()
//   guarded_call.h          tarvelock::guarded_call(), the guard itself
//   call_method.h           TARVELOCK_CALL_METHOD, the routine adapter
//   detail/                 the guard's internals, one concern each
// Every symbol they define has hidden visibility: each library that is
// built on the header has its own copy of the guard and of its one-time
// state, which no other library's can stand in for, and none of them lands
// in the library's dynamic symbol table.

#ifndef TARVELOCK_CALL_GUARD_H
#define TARVELOCK_CALL_GUARD_H

#include "detail/dependencies.h"  // R, Rcpp, the standard library

#ifdef HAVE_VISIBILITY_ATTRIBUTE
#pragma GCC visibility push(hidden)
#endif

// The order is the order of the concerns, each after what it builds on.
// clang-format off
#include "version.h"
#include "rng.h"
#include "detail/prepare.h"
#include "jump_safe.h"
#include "detail/protected_call.h"
#include "detail/protect_level.h"
#include "detail/exit_plan.h"
#include "detail/unknown_reason.h"
#include "detail/r_limits.h"
#include "detail/condition.h"
#include "warning.h"
#include "detail/value_of.h"
#include "guarded_call.h"
#include "call_method.h"
// clang-format on

#ifdef HAVE_VISIBILITY_ATTRIBUTE
#pragma GCC visibility pop
#endif

#endif  // TARVELOCK_CALL_GUARD_H
