// The condition an escaping exception becomes: Rcpp's builder run under the
// guard's unwind protection, a user's `sys.calls` handled, the message and
// the class name put in by the guard, long class names moved out and
// overlong messages cut. Internal; uses the exit plan, the guard's unwind
// protection, the unknown-reason error and R's limits.

#ifndef TARVELOCK_DETAIL_CONDITION_H
#define TARVELOCK_DETAIL_CONDITION_H

#ifndef TARVELOCK_CALL_GUARD_H
#error \
    "include <tarvelock/call_guard.h>, which includes this header where it belongs"
#endif

#include "exit_plan.h"       // exit_plan, escape
#include "prepare.h"         // once(): the token
#include "protected_call.h"  // protected_call()
#include "r_limits.h"        // max_class_name, max_message, cut_message()
#include "unknown_reason.h"  // unknown_reason()

namespace tarvelock {
namespace detail {

// What the builder is asked for. Everything that owns memory lives outside
// the unwind protection, in the frame of the catch handler's callee, which
// no jump inside the protection crosses.
struct condition_job {
  // The message, cut to fit, and its length in bytes.
  const char* message;
  int length;
  const std::string& class_name;
  bool include_call;
  // The call's mark, which holds an unwind token that the builder threw.
  PROTECT_INDEX mark;
  // Set when the builder threw instead of returning.
  bool failed;
  exit_plan failure;
};

// Rcpp's builder takes the condition's call from `sys.calls()` evaluated
// from the global environment: the last call but one of that list. Base R
// builds that list a frame at a time, walking the stack again for each, so
// its cost grows with the square of the stack's depth. The same call is
// `sys.call(-1)` evaluated from there (the frame below the last), or
// `sys.call(0)` when the list has one call, and NULL when it has none; each
// costs a walk of the stack at most. Rcpp's builder also stops the list
// at a frame of Rcpp_eval's own evaluation of `sys.calls()`, which only
// Rcpp's earlier builders made; the guard does not look for one.
inline SEXP base_call_of(const char* name, SEXP arg) {
  SEXP fun = Rf_findFun(Rf_install(name), R_BaseEnv);
  SEXP call = Rf_protect(arg == nullptr ? Rf_lang1(fun) : Rf_lang2(fun, arg));
  SEXP value = Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(1);
  return value;
}

inline SEXP call_of_callers_frame() {
  const int frames = Rf_asInteger(base_call_of("sys.nframe", nullptr));
  if (frames == 0) return R_NilValue;
  return base_call_of("sys.call", Rf_ScalarInteger(frames > 1 ? -1 : 0));
}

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
  // As Rcpp does: the last call but one.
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

// The condition's class vector, with the exception's C++ class name in
// front, where R can dispatch on it, or, for a long one, moved out.
inline SEXP with_usable_class(SEXP condition, const std::string& class_name) {
  SEXP classes = Rf_getAttrib(condition, R_ClassSymbol);
  SET_STRING_ELT(
      classes, 0,
      Rf_mkCharLen(class_name.data(), static_cast<int>(class_name.size())));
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

// Rcpp's builder copies the exception's message and class name into C++
// strings of its own frame before it allocates, and a jump there (R's
// memory error for a long message, say) would leave them behind for good.
// So it gets a plain std::exception, whose copies are short enough to live
// inside the strings themselves, and the guard puts in the real message and
// class name afterwards.
inline SEXP build(const condition_job& job) {
  // Rcpp's builder clears the stack trace, so it is taken first; and it is
  // cleared before any R code runs, since a user's `sys.calls` that raises
  // an R error would otherwise leave it for the next exception's
  // condition to carry.
  SEXP stack = R_NilValue;
  if (job.include_call) {
    stack = ::rcpp_get_stack_trace();
    ::rcpp_set_stack_trace(R_NilValue);
  }
  Rf_protect(stack);
  const std::exception stand_in;
  SEXP condition = Rf_protect(
      ::exception_to_condition_template<std::exception>(stand_in, false));
  if (job.include_call) {
    SET_VECTOR_ELT(condition, 2, stack);
    SET_VECTOR_ELT(condition, 1,
                   own_sys_calls_visible() ? call_of_callers_frame()
                                           : call_from_users_sys_calls());
  }
  SET_STRING_ELT(VECTOR_ELT(condition, 0), 0,
                 Rf_mkCharLen(job.message, job.length));
  condition = with_usable_class(condition, job.class_name);
  Rf_unprotect(2);
  return condition;
}

// Runs under R_UnwindProtect, whose C frames no C++ exception may cross:
// R's context stack would keep a frame that no longer exists.
inline SEXP run_build(void* data) {
  auto& job = *static_cast<condition_job*>(data);
  try {
    return build(job);
  } catch (const Rcpp::LongjumpException& e) {
    job.failure = {escape::unwind, held_token(e, job.mark)};
  } catch (...) {
    job.failure = {escape::condition, R_NilValue};
  }
  job.failed = true;
  return R_NilValue;
}

// Runs Rcpp's condition builder under the guard's unwind protection. Rcpp's
// builder calls R's API directly, and R's errors there (a user's
// `sys.calls` that raises one, memory, a full protect stack) would otherwise
// longjmp out of the catch handler that called this. Such an error is
// resumed once the handlers have ended, so R sees it as the error it was.
// Any other exception from the builder falls back to the unknown-reason
// error.
inline exit_plan condition_from(const char* message, std::size_t length,
                                const std::string& class_name,
                                bool include_call, PROTECT_INDEX mark) {
  condition_job job{message,      static_cast<int>(length),
                    class_name,   include_call,
                    mark,         false,
                    {}};
  SEXP condition = R_NilValue;
  if (!protected_call(run_build, &job, &condition)) {
    return {escape::unwind, once().token};
  }
  if (!job.failed) {
    R_Reprotect(condition, mark);
    return {escape::condition, condition};
  }
  if (job.failure.how == escape::unwind) return job.failure;
  return unknown_reason(mark);
}

template <typename Exception>
struct message_job {
  const Exception& exception;
  const char* message;
};

// what() is the author's code, and may call R: it runs under the guard's
// unwind protection, so that an R error or an interrupt there is the
// call's ending, resumed once the handlers have ended, and never a jump out
// of the catch handler. It is noexcept, as std::exception declares it.
template <typename Exception>
SEXP read_message(void* data) {
  auto& job = *static_cast<message_job<Exception>*>(data);
  job.message = job.exception.what();
  return R_NilValue;
}

// The condition of `e`, with its message cut when it is longer than R can
// hold. A `what()` of nullptr breaks std::exception's contract; it gets the
// unknown-reason error rather than a crash. No C++ memory for the copies
// gets the same.
template <typename Exception>
exit_plan condition_of(const Exception& e, bool include_call,
                       PROTECT_INDEX mark) {
  message_job<Exception> read{e, nullptr};
  SEXP unused = R_NilValue;
  if (!protected_call(read_message<Exception>, &read, &unused)) {
    return {escape::unwind, once().token};
  }
  try {
    const char* message = read.message;
    if (message == nullptr) return unknown_reason(mark);
    const std::size_t length = std::strlen(message);
    const std::string class_name = ::demangle(typeid(e).name());
    if (length <= max_message) {
      return condition_from(message, length, class_name, include_call, mark);
    }
    const std::string cut = cut_message(message, length);
    return condition_from(cut.data(), cut.size(), class_name, include_call,
                          mark);
  } catch (...) {
  }
  return unknown_reason(mark);
}

struct stack_job {
  const Rcpp::exception& exception;
  bool failed;
};

// The protect slots that Rcpp's copy of a stack trace takes at most, with
// room to spare (with R 4.2.2 and Rcpp 1.1.2 it takes fewer than 8).
constexpr int stack_copy_slots = 16;

// Rcpp's copy holds the trace in Rcpp vectors, each preserved until its
// destructor runs, so no jump may leave it: interrupts are held off, and
// the copy's protections are taken and given back first, so that a protect
// stack too full for it ends the call here, before any vector exists. Only
// R's memory error inside the copy can still jump past one. With R 4.2.2
// and Rcpp 1.1.2 the body's slots (take_mark()), free again once the body
// has left, already cover the copy; these cover a copy that takes more.
inline SEXP copy_stack_trace(void* data) {
  auto& job = *static_cast<stack_job*>(data);
  const interrupts_held held;
  for (int i = 0; i < stack_copy_slots; ++i) Rf_protect(R_NilValue);
  Rf_unprotect(stack_copy_slots);
  try {
    job.exception.copy_stack_trace_to_r();
  } catch (...) {
    job.failed = true;
  }
  return R_NilValue;
}

inline exit_plan condition_of_rcpp(const Rcpp::exception& e,
                                   PROTECT_INDEX mark) {
  stack_job job{e, false};
  SEXP unused = R_NilValue;
  if (!protected_call(copy_stack_trace, &job, &unused)) {
    return {escape::unwind, once().token};
  }
  if (job.failed) return unknown_reason(mark);
  return condition_of<Rcpp::exception>(e, e.include_call(), mark);
}

}  // namespace detail
}  // namespace tarvelock

#endif  // TARVELOCK_DETAIL_CONDITION_H
