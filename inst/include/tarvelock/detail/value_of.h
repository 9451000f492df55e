// A body's value on the normal path, in the random-number scope or without
// it, with the protect-stack mark held until the body has returned.
// Internal; uses the scope choice and the mark.

#ifndef TARVELOCK_DETAIL_VALUE_OF_H
#define TARVELOCK_DETAIL_VALUE_OF_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "../rng.h"         // rng
#include "protect_level.h"  // protect_level

namespace tarvelock {
namespace detail {

// A body that returns nothing gives R's NULL.
template <typename Body>
auto run(Body& body, std::false_type) -> decltype(body()) {
  return body();
}

template <typename Body>
SEXP run(Body& body, std::true_type) {
  body();
  return R_NilValue;
}

template <typename Body>
auto run(Body& body) -> decltype(run(body, std::is_void<decltype(body())>{})) {
  return run(body, std::is_void<decltype(body())>{});
}

// The body's value, in the random-number scope. Declaration order is
// destruction order: the body's temporary goes first, then what the body
// left on the protect stack, then the scope is left, then the result holder
// releases its token, on the normal and the exceptional path alike. The
// holder keeps the value preserved while leaving the scope allocates.
template <typename Body>
SEXP value_of(Body& body, std::integral_constant<rng, rng::scoped>) {
  Rcpp::RObject result;
  {
    Rcpp::RNGScope rng_scope;
    detail::protect_level level;
    // The assignment protects the new value while it is being preserved
    // and keeps the protect stack balanced, so the temporary can go.
    result = run(body);
    level.release();
  }
  // The holder's token is released as this returns, but nothing allocates
  // between here and R receiving the value.
  return result;
}

// Without the scope nothing allocates between the body's return and R's
// receiving its value, so the value needs no holder.
template <typename Body>
SEXP value_of(Body& body, std::integral_constant<rng, rng::unscoped>) {
  detail::protect_level level;
  SEXP result = Rcpp::wrap(run(body));
  level.release();
  return result;
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_VALUE_OF_H
