// A body's value on the normal path, its conversion to an R object and the
// end of the random-number scope. Internal; uses the scope choice, the mark,
// the exit plan and the guard's unwind protection.

#ifndef TARVELOCK_DETAIL_VALUE_OF_H
#define TARVELOCK_DETAIL_VALUE_OF_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "../rng.h"     // rng
#include "exit_plan.h"  // exit_rng_scope(), leave_rng_scope(), resume_unwind()
#include "prepare.h"    // once(): the token
#include "protected_call.h"  // protected_call()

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

template <typename Value>
struct conversion {
  const Value& value;
  // What the conversion threw, thrown again once the protection has ended.
  std::exception_ptr error;
};

// Runs under the guard's unwind protection, which no C++ exception may cross.
template <typename Value>
SEXP convert(void* data) {
  auto& job = *static_cast<conversion<Value>*>(data);
  try {
    return Rcpp::wrap(job.value);
  } catch (...) {
    job.error = std::current_exception();
  }
  return R_NilValue;
}

// The body's value as an R object, held by the mark. A SEXP needs no
// conversion, and neither does an Rcpp object that holds its R object
// itself (a vector, a list, an environment): its handle is the value, and
// taking it allocates nothing. Anything else is converted under the guard's
// unwind protection while the C++ value lives, and R's jump there (an
// interrupt at a collection, memory) comes back as false once that value
// is gone, for the caller to resume.
inline bool hold(SEXP value, PROTECT_INDEX mark, SEXP* result) {
  R_Reprotect(value, mark);
  *result = value;
  return true;
}

template <typename Value>
bool hold(const Value& value, PROTECT_INDEX mark, SEXP* result,
          std::true_type /* holds its R object */) {
  return hold(static_cast<SEXP>(value), mark, result);
}

template <typename Value>
bool hold(const Value& value, PROTECT_INDEX mark, SEXP* result,
          std::false_type /* holds its R object */) {
  conversion<Value> job{value, nullptr};
  if (!protected_call(convert<Value>, &job, result)) return false;
  if (job.error) std::rethrow_exception(job.error);
  R_Reprotect(*result, mark);
  return true;
}

template <typename Value>
bool hold(const Value& value, PROTECT_INDEX mark, SEXP* result) {
  return hold(value, mark, result,
              std::is_base_of<Rcpp::PreserveStorage<Value>, Value>{});
}

// The body's value, in the random-number scope, which the caller entered.
// Leaving the scope allocates, so the mark holds the value while it does,
// and nothing allocates between the mark's release and R receiving it. A
// jump while the scope is left (a `.Random.seed` that cannot be written)
// leaves nothing of C++ behind. An interrupt that came while the seed was
// written is delivered now, with nothing left to skip.
template <typename Body>
SEXP value_of(Body& body, PROTECT_INDEX mark,
              std::integral_constant<rng, rng::scoped>) {
  SEXP result = R_NilValue;
  if (!hold(run(body), mark, &result)) {
    leave_rng_scope();
    resume_unwind(once().token);
  }
  exit_rng_scope(nullptr);
  deliver_pending_interrupt();
  Rf_unprotect(1);
  return result;
}

// Without the scope, nothing allocates between the body's return and R's
// receiving a SEXP, so the mark need not hold one.
template <typename Body>
SEXP value_of(Body& body, PROTECT_INDEX /* mark */, std::true_type /* sexp */,
              std::integral_constant<rng, rng::unscoped>) {
  SEXP result = run(body);
  Rf_unprotect(1);
  return result;
}

template <typename Body>
SEXP value_of(Body& body, PROTECT_INDEX mark, std::false_type /* sexp */,
              std::integral_constant<rng, rng::unscoped>) {
  SEXP result = R_NilValue;
  if (!hold(run(body), mark, &result)) resume_unwind(once().token);
  Rf_unprotect(1);
  return result;
}

template <typename Body>
SEXP value_of(Body& body, PROTECT_INDEX mark,
              std::integral_constant<rng, rng::unscoped> scope) {
  using value = typename std::decay<decltype(run(body))>::type;
  return value_of(body, mark, std::is_same<value, SEXP>{}, scope);
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_VALUE_OF_H
