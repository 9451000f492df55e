// TARVELOCK_CALL_METHOD and tarvelock::call_method(): the routine-table entry
// and the entry point R calls, for an ordinary C++ function of SEXP
// arguments. Public; uses the guard.

#ifndef TARVELOCK_CALL_METHOD_H
#define TARVELOCK_CALL_METHOD_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "guarded_call.h"  // guarded_call()
#include "rng.h"           // rng

namespace tarvelock {

namespace detail {

template <typename T>
struct is_sexp : std::is_same<T, SEXP> {};

template <typename... Ts>
struct all_sexp : std::true_type {};

template <typename T, typename... Ts>
struct all_sexp<T, Ts...>
    : std::integral_constant<bool,
                             is_sexp<T>::value && all_sexp<Ts...>::value> {};

template <typename Pointer, Pointer Routine, rng Scope>
struct entry_point {
  static_assert(sizeof(Pointer) == 0,
                "TARVELOCK_CALL_METHOD: the routine must be a function, "
                "named as it is declared");
};

// The entry point R calls for `Routine`. It owns nothing but the argument
// handles, so R's longjmp past it leaks nothing; everything else lives in
// `Routine`'s frame, which C++ unwinds before the guard acts.
template <typename Pointer, Pointer Routine, rng Scope, typename... Args>
struct sexp_entry_point {
  static_assert(all_sexp<Args...>::value,
                "TARVELOCK_CALL_METHOD: `.Call` passes R objects, so every "
                "argument of the routine is a SEXP; convert it inside the "
                "routine (Rcpp::NumericVector values(x), say)");
  static constexpr int arity = sizeof...(Args);
  static SEXP call(Args... args) {
    return guarded_call<Scope>([args...] { return Routine(args...); });
  }
};

template <typename Result, typename... Args, Result (*Routine)(Args...),
          rng Scope>
struct entry_point<Result (*)(Args...), Routine, Scope>
    : sexp_entry_point<Result (*)(Args...), Routine, Scope, Args...> {};

// From C++17 on, `noexcept` is part of a function's type, so a routine
// declared `noexcept` needs its own match. The guard adds nothing for it: a
// throw inside still ends in std::terminate, as the declaration says.
#if defined(__cpp_noexcept_function_type)
template <typename Result, typename... Args,
          Result (*Routine)(Args...) noexcept, rng Scope>
struct entry_point<Result (*)(Args...) noexcept, Routine, Scope>
    : sexp_entry_point<Result (*)(Args...) noexcept, Routine, Scope, Args...> {
};
#endif

}  // namespace detail

// The routine-table entry for `Routine` under `name`, with its number of
// arguments. The cast goes through `void (*)()`, which compilers take as
// the generic function type, so `-Wcast-function-type` stays quiet.
template <typename Pointer, Pointer Routine, rng Scope = rng::scoped>
R_CallMethodDef call_method(const char* name) noexcept {
  using entry = detail::entry_point<Pointer, Routine, Scope>;
  return {name,
          reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&entry::call)),
          entry::arity};
}

}  // namespace tarvelock

// `{"name", routine, n}` for R's table of `.Call` routines, where `routine`
// is an ordinary C++ function of n SEXP arguments, run through the guard in
// the random-number scope, or without it.
// `routine` goes in bare: a pointer as a template argument must be written
// `&name`, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TARVELOCK_CALL_METHOD(name, routine) \
  ::tarvelock::call_method<decltype(&routine), &routine>((name))
#define TARVELOCK_CALL_METHOD_WITHOUT_RNG_SCOPE(name, routine) \
  ::tarvelock::call_method<decltype(&routine), &routine,       \
                           ::tarvelock::rng::unscoped>((name))
// NOLINTEND(bugprone-macro-parentheses)

#endif  // TARVELOCK_CALL_METHOD_H
