// tarvelock::guarded_call(), the guard itself: prepares once, runs the body
// and turns every exception that leaves it into an R signal. Public; uses
// every internal header but the routine adapter's.

#ifndef TARVELOCK_GUARDED_CALL_H
#define TARVELOCK_GUARDED_CALL_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "detail/condition.h"  // condition_of(), condition_of_rcpp()
#include "detail/exit_plan.h"  // exit_plan, leave_body(), resume_unwind(), ...
#include "detail/prepare.h"    // prepare()
#include "detail/protect_level.h"   // take_mark()
#include "detail/unknown_reason.h"  // unknown_reason()
#include "detail/value_of.h"        // value_of()
#include "rng.h"                    // rng

namespace tarvelock {

// Runs `body` and returns its value to R, inside the random-number scope
// unless `Scope` is `rng::unscoped`. `body` returns anything that
// `Rcpp::wrap` takes, or nothing.
//
// No exception leaves this function. An interrupt is handed to R's interrupt
// handling, an R unwind that was caught on the way through C++ is resumed, and
// everything else is raised as an R error condition. An exception that
// its destructor's exception replaces as it goes is still the one that
// ends the call; what the destructor threw is dropped.
//
// R may jump wherever it allocates (a pending interrupt is delivered at a
// collection; memory or the protect stack may run out). So between the
// body's start and R receiving the value or the signal, the guard allocates
// only where such a jump leaves nothing behind: before the body, after the
// last catch handler has ended, or under its own unwind protection, which
// needs no allocation to begin.
template <rng Scope = rng::scoped, typename Body>
SEXP guarded_call(Body body) {
  // Every path but success leaves this frame by R's longjmp, which runs no
  // destructors; only the body itself is still alive then.
  static_assert(std::is_trivially_destructible<Body>::value,
                "tarvelock::guarded_call: the body owns something (a "
                "std::string or an Rcpp object captured by value, say), and "
                "R may longjmp past it. Capture SEXP handles only and build "
                "strings and Rcpp objects inside the body, or write the "
                "routine as a function of SEXP arguments and register it "
                "with TARVELOCK_CALL_METHOD.");
  constexpr bool scoped = Scope == rng::scoped;
  // Outside the try block on purpose: each runs before any C++ object
  // exists that an R error here could skip, and the error path depends on
  // them.
  detail::prepare();
  const PROTECT_INDEX mark = detail::take_mark();
  if (scoped) Rcpp::internal::enterRNGScope();

  detail::exit_plan plan{detail::escape::none, R_NilValue};
  // A handler whose exception's destructor may throw keeps the exception
  // alive past its end, and it is destroyed below, where that throw cannot
  // leave the guard. The destructors of std::exception and its subclasses
  // cannot throw.
  std::exception_ptr caught;
  try {
    return detail::value_of(body, mark, std::integral_constant<rng, Scope>{});
  } catch (const Rcpp::internal::InterruptedException&) {
    caught = std::current_exception();
    // The interrupt goes on, whatever else happened on the way out.
    detail::leave_body(mark, scoped);
    plan.how = detail::escape::interrupt;
  } catch (const Rcpp::LongjumpException& e) {
    caught = std::current_exception();
    // The body's R error goes on, whatever else happened on the way out.
    detail::leave_body(mark, scoped);
    plan = {detail::escape::unwind, detail::held_token(e, mark)};
  } catch (const Rcpp::exception& e) {
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) {
      plan = detail::condition_of_rcpp(e, mark);
    }
  } catch (const std::exception& e) {
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) {
      plan = detail::condition_of<std::exception>(e, true, mark);
    }
  } catch (...) {
    caught = std::current_exception();
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) plan = detail::unknown_reason(mark);
  }
  detail::destroy(caught);

  switch (plan.how) {
    case detail::escape::interrupt:
      Rf_unprotect(1);
      // Returns only when R defers the interrupt, for instance while
      // interrupts are suspended.
      Rf_onintr();
      return R_NilValue;
    case detail::escape::unwind:
      detail::resume_unwind(plan.payload);
    case detail::escape::none:
    case detail::escape::condition:
      break;
  }
  return detail::signal_condition(plan.payload, mark);
}

}  // namespace tarvelock

#endif  // TARVELOCK_GUARDED_CALL_H
