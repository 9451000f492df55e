// The condition an escaping exception becomes: Rcpp's builders run under R's
// unwind protection, a user's `sys.calls` handled, long class names moved
// out and overlong messages cut. Internal; uses the exit plan, the
// unknown-reason error and R's limits.

#ifndef TARVELOCK_DETAIL_CONDITION_H
#define TARVELOCK_DETAIL_CONDITION_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "exit_plan.h"       // exit_plan, escape
#include "r_limits.h"        // max_class_name, max_message, cut_message
#include "unknown_reason.h"  // unknown_reason()

namespace tarvelock {
namespace detail {

// lives here, in the frame of the catch handler's callee.
template <typename Exception>
struct condition_job {
  const Exception& exception;
  bool include_call;
  // The C++ class name, when `exception` stands in for the real one.
  const std::string* class_name;
  // Set when the builder threw instead of returning.
  bool failed;
  exit_plan failure;
};

// Rcpp's builder evaluates `sys.calls` from the global environment and
// walks the pairlist it returns with no check: a user's function of that name
// that returns anything else crashes R there. When the `sys.calls` that R
// finds there is not base R's, the guard calls it itself, keeps its R error
// as Rcpp would, and takes the call from a pairlist only.
inline bool own_sys_calls_visible() {
  SEXP name = Rf_install("sys.calls");
  return Rf_findFun(name, R_GlobalEnv) == Rf_findFun(name, R_BaseEnv);
}

inline SEXP call_from_users_sys_calls() {
  SEXP calls =
      Rf_protect(Rf_eval(Rf_lang1(Rf_install("sys.calls")), R_GlobalEnv));
  SEXP call = R_NilValue;
  // As Rcpp does: the last call but one, the last being `sys.calls()`.
  if (TYPEOF(calls) == LISTSXP) {
    SEXP previous = calls;
    for (SEXP cell = calls; TYPEOF(CDR(cell)) == LISTSXP; cell = CDR(cell)) {
      previous = cell;
    }
    call = CAR(previous);
  }
  Rf_unprotect(1);
  return call;
}

// The condition's class vector, with a C++ class name that R can dispatch
// on: the real one for a stand-in exception, and a long one moved out.
inline SEXP with_usable_class(SEXP condition, const std::string* class_name) {
  SEXP classes = Rf_getAttrib(condition, R_ClassSymbol);
  if (class_name != nullptr) {
    SET_STRING_ELT(
        classes, 0,
        Rf_mkCharLen(class_name->data(), static_cast<int>(class_name->size())));
  }
  SEXP name = STRING_ELT(classes, 0);
  if (LENGTH(name) <= max_class_name) return condition;

  R_xlen_t n = Rf_xlength(condition);
  SEXP names = Rf_getAttrib(condition, R_NamesSymbol);
  SEXP longer = Rf_protect(Rf_allocVector(VECSXP, n + 1));
  SEXP longer_names = Rf_protect(Rf_allocVector(STRSXP, n + 1));
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_VECTOR_ELT(longer, i, VECTOR_ELT(condition, i));
    SET_STRING_ELT(longer_names, i, STRING_ELT(names, i));
  }
  SET_VECTOR_ELT(longer, n, Rf_ScalarString(name));
  SET_STRING_ELT(longer_names, n, Rf_mkChar("cppclass"));
  Rf_setAttrib(longer, R_NamesSymbol, longer_names);
  SEXP shorter = Rf_protect(Rf_allocVector(STRSXP, Rf_xlength(classes) - 1));
  for (R_xlen_t i = 1; i < Rf_xlength(classes); ++i) {
    SET_STRING_ELT(shorter, i - 1, STRING_ELT(classes, i));
  }
  Rf_setAttrib(longer, R_ClassSymbol, shorter);
  Rf_unprotect(3);
  return longer;
}

template <typename Exception>
SEXP build(const condition_job<Exception>& job) {
  SEXP condition = R_NilValue;
  if (job.include_call && !own_sys_calls_visible()) {
    // The builder clears the stack trace, so it is taken first, and cleared
    // here: a user's `sys.calls` that raises an R error would otherwise
    // leave it for the next exception's condition to carry.
    SEXP stack = Rf_protect(::rcpp_get_stack_trace());
    ::rcpp_set_stack_trace(R_NilValue);
    SEXP call = Rf_protect(call_from_users_sys_calls());
    condition = Rf_protect(
        ::exception_to_condition_template<Exception>(job.exception, false));
    SET_VECTOR_ELT(condition, 1, call);
    SET_VECTOR_ELT(condition, 2, stack);
    Rf_unprotect(3);
  } else {
    condition = ::exception_to_condition_template<Exception>(job.exception,
                                                             job.include_call);
  }
  Rf_protect(condition);
  condition = with_usable_class(condition, job.class_name);
  Rf_unprotect(1);
  return condition;
}

// Runs under R_UnwindProtect, whose C frames no C++ exception may cross:
// R's context stack would keep a frame that no longer exists.
template <typename Exception>
SEXP run_build(void* data) {
  auto& job = *static_cast<condition_job<Exception>*>(data);
  try {
    return build(job);
  } catch (const Rcpp::LongjumpException& e) {
    job.failure = {escape::unwind, e.token};
  } catch (...) {
    job.failure = {escape::condition, R_NilValue};
  }
  job.failed = true;
  return R_NilValue;
}

// Runs one of Rcpp's condition builders under R's unwind protection. Rcpp's
// builders call R's API directly, and R's errors there (a user's `sys.calls`
// that raises one, a string R cannot hold, memory) would otherwise longjmp
// out of the catch handler that called this. Such an error is resumed once
// the handlers have ended, so R sees it as the error it was. Any other
// exception from a builder falls back to the unknown-reason error.
template <typename Exception>
exit_plan condition_from(const Exception& e, bool include_call,
                         const std::string* class_name) {
  condition_job<Exception> job{e, include_call, class_name, false, {}};
  SEXP condition = Rcpp::unwindProtect(run_build<Exception>, &job);
  if (!job.failed) return {escape::condition, Rf_protect(condition)};
  if (job.failure.how == escape::unwind) return job.failure;
  return unknown_reason();
}

// A message longer than R can hold goes to the builder as a stand-in, cut,
// with the real class name put back afterwards.
template <typename Exception>
exit_plan condition_of(const Exception& e, bool include_call) {
  try {
    const char* message = e.what();
    if (std::strlen(message) <= max_message) {
      return condition_from(e, include_call, nullptr);
    }
    const std::string class_name = ::demangle(typeid(e).name());
    const cut_message stand_in(message);
    return condition_from<std::exception>(stand_in, include_call, &class_name);
  } catch (const Rcpp::LongjumpException& jump) {
    return {escape::unwind, jump.token};
  } catch (...) {
  }
  return unknown_reason();
}

inline SEXP copy_stack_trace(void* exception) {
  static_cast<const Rcpp::exception*>(exception)->copy_stack_trace_to_r();
  return R_NilValue;
}

inline exit_plan condition_of_rcpp(const Rcpp::exception& e) {
  try {
    Rcpp::unwindProtect(copy_stack_trace,
                        const_cast<Rcpp::exception*>(&e));  // NOLINT
  } catch (const Rcpp::LongjumpException& jump) {
    return {escape::unwind, jump.token};
  } catch (...) {
    return unknown_reason();
  }
  return condition_of<Rcpp::exception>(e, e.include_call());
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_CONDITION_H
