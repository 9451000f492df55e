// The one choice an author makes per routine: whether its body runs inside
// Rcpp's random-number scope. Public; includes nothing.

#ifndef TARVELOCK_RNG_H
#define TARVELOCK_RNG_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

namespace tarvelock {

// Whether a body runs inside Rcpp's random-number scope. The scope reads R's
// seed before the body and writes it back after it, so that C++ draws
// (`R::unif_rand()`) continue R's stream; it is most of the cost of a short
// call, and it creates `.Random.seed` when there was none. A body that
// draws nothing may go without it, said at the call site.
enum class rng { scoped, unscoped };

}  // namespace tarvelock

#endif  // TARVELOCK_RNG_H
