# The planted faults: hand-written mutants of the guard's header and src/,
# each a fault that the suite must catch. `Rscript tools/checks/mutants.R
# --planted` plants each in a fresh copy of the package and runs the whole
# suite on it (see mutants.R): an entry that the suite passes fails the run.
#
# fault(name, file, from, to, runs_on, shown_by): the text `from`, which must
# be found exactly once in `file`, becomes `to` (two texts each, in the
# file's order, for two edits far apart). `shown_by` names the test file
# (as testthat's filter does: "r-jumps" for test-r-jumps.R) that shows the
# fault, which runs first: the suite stops at its first failure, and a
# fault caught by a file late in the suite would otherwise cost most of the
# suite. The rest of the suite runs after it all the same. Faults that run
# on "debug-r" are objects that R can collect while they are still in use. Debian's R reuses
# freed cells too late for any test to notice, so they run on the debugging
# build of R that debug-r.sh makes (its R_HOME is given by --debug-r);
# without one they are reported as not run, and the run fails.
#
# Some plausible faults are not in the table because nothing R offers can
# tell them from correct code:
# - The condition left unprotected between its builder and the `stop` call:
#   nothing allocates in between but the call itself, and R's own cons()
#   protects both of its arguments while it collects.
# - An extra protection on a path that ends in R's jump (the error and unwind
#   paths): the jump resets the protect stack.
# - The catch rows for the interrupt and the unwind exceptions swapped: the
#   two types are unrelated, so the order of their rows changes nothing.

list(
  fault("interrupt row dropped", shown_by = "call-guard", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const Rcpp::internal::InterruptedException&) {
    caught = std::current_exception();
    // The interrupt goes on, whatever else happened on the way out.
    detail::leave_body(mark, scoped);
    plan.how = detail::escape::interrupt;
)",
    ""),
  fault("unwind row dropped", shown_by = "call-guard", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const Rcpp::LongjumpException& e) {
    caught = std::current_exception();
    // The body's R error goes on, whatever else happened on the way out.
    detail::leave_body(mark, scoped);
    plan = {detail::escape::unwind, detail::held_token(e, mark)};
)",
    ""),
  fault("Rcpp::exception row dropped", shown_by = "call-guard", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const Rcpp::exception& e) {
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) {
      plan = detail::condition_of_rcpp(e, mark);
    }
)",
    ""),
  fault("std::exception row dropped", shown_by = "call-guard", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const std::exception& e) {
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) {
      plan = detail::condition_of<std::exception>(e, true, mark);
    }
)",
    ""),
  fault("unknown-type row dropped", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (...) {
    caught = std::current_exception();
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) plan = detail::unknown_reason(mark);
  }
  detail::destroy)",
    r"(  }
  detail::destroy)"),
  fault("Rcpp::exception and std::exception rows swapped", shown_by = "call-guard",
    "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const Rcpp::exception& e) {
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) {
      plan = detail::condition_of_rcpp(e, mark);
    }
  } catch (const std::exception& e) {
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) {
      plan = detail::condition_of<std::exception>(e, true, mark);
    }
)",
    r"(  } catch (const std::exception& e) {
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) {
      plan = detail::condition_of<std::exception>(e, true, mark);
    }
  } catch (const Rcpp::exception& e) {
    plan = detail::leave_body(mark, scoped);
    if (plan.how == detail::escape::none) {
      plan = detail::condition_of_rcpp(e, mark);
    }
)"),
  fault("sentinel unwrap dropped", "inst/include/tarvelock/detail/exit_plan.h",
    r"(    return VECTOR_ELT(token, 0);
)",
    r"(    return token;
)"),
  fault("stop evaluated in the global environment", shown_by = "call-guard",
    "inst/include/tarvelock/detail/exit_plan.h",
    "  Rf_eval(call, R_BaseEnv);",
    "  Rf_eval(call, R_GlobalEnv);"),
  fault("getNamespace evaluated in the global environment", shown_by = "call-guard",
    "inst/include/tarvelock/detail/prepare.h",
    r"(  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);)", r"(  Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(1);)"),
  fault("unwind resumed from inside its catch handler", shown_by = "call-method",
    "inst/include/tarvelock/guarded_call.h",
    "    plan = {detail::escape::unwind, detail::held_token(e, mark)};\n  } catch (const Rcpp::exception& e) {",
    "    detail::resume_unwind(detail::held_token(e, mark));\n  } catch (const Rcpp::exception& e) {"),
  fault("condition signalled from inside its catch handler", shown_by = "call-guard",
    "inst/include/tarvelock/guarded_call.h",
    r"(      plan = detail::condition_of<std::exception>(e, true, mark);
)",
    r"(      plan = detail::condition_of<std::exception>(e, true, mark);
      detail::signal_condition(plan.payload, mark);
)"),
  fault("interrupt handed to R from inside its catch handler", shown_by = "call-method",
    "inst/include/tarvelock/guarded_call.h",
    "    plan.how = detail::escape::interrupt;\n",
    "    Rf_onintr();\n    plan.how = detail::escape::interrupt;\n"),
  fault("builder run without unwind protection", shown_by = "call-guard",
    "inst/include/tarvelock/detail/condition.h",
    "  if (!protected_call(run_build, &job, &condition)) {",
    r"(  condition = run_build(&job);
  if (false) {)"),
  fault("unknown-reason builder run without unwind protection", shown_by = "call-guard",
    "inst/include/tarvelock/detail/unknown_reason.h",
    r"(    returned = protected_call(try_error_from,
                              const_cast<std::string*>(&message),  // NOLINT
                              &condition);)",
    r"(    condition = try_error_from(const_cast<std::string*>(&message));
    returned = true;)"),
  fault("a user's sys.calls left to Rcpp's builder", shown_by = "call-guard",
    "inst/include/tarvelock/detail/condition.h",
    "own_sys_calls_visible() ? call_of_callers_frame()",
    "true ? call_of_callers_frame()"),
  fault("a long class name left in the class vector", shown_by = "exceptional-exit",
    "inst/include/tarvelock/detail/condition.h",
    "  if (LENGTH(name) <= max_class_name) return condition;",
    "  return condition;"),
  fault("an overlong message not cut", shown_by = "exceptional-exit",
    "inst/include/tarvelock/detail/condition.h",
    "    if (length <= max_message) {",
    "    if (true) {"),
  fault("body's protections not dropped on the exceptional path", shown_by = "exceptional-exit",
    "inst/include/tarvelock/detail/protect_level.h",
    r"(  Rf_unprotect_ptr(once().token);
  PROTECT_INDEX top = 0;
  R_ProtectWithIndex(R_NilValue, &top);
  Rf_unprotect(top - mark);
)",
    ""),
  fault("body's protections dropped after the scope is left", shown_by = "exceptional-exit",
    "inst/include/tarvelock/detail/exit_plan.h",
    r"(  const bool dropped = protected_call(drop_above_mark, &mark, &unused);
  const bool left = !scoped || leave_rng_scope();)",
    r"(  const bool left = !scoped || leave_rng_scope();
  const bool dropped = protected_call(drop_above_mark, &mark, &unused);)"),
  fault("warning raised without unwind protection", shown_by = "rng-scope",
    "inst/include/tarvelock/warning.h",
    r"(  jump_safe([message] {
    // R's only way to raise a warning from C is a C vararg function.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    Rf_warningcall(R_NilValue, "%s", message);
    return R_NilValue;
  });)",
    "  Rf_warningcall(R_NilValue, \"%s\", message);"),
  fault("warning raised through Rcpp::unwindProtect", shown_by = "interrupts",
    "inst/include/tarvelock/warning.h",
    r"(  jump_safe([message] {
    // R's only way to raise a warning from C is a C vararg function.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    Rf_warningcall(R_NilValue, "%s", message);
    return R_NilValue;
  });)",
    r"(  Rcpp::unwindProtect(
      [](void* text) {
        Rf_warningcall(R_NilValue, "%s", static_cast<const char*>(text));
        return R_NilValue;
      },
      const_cast<char*>(message));)"),
  fault("unwind token not released", shown_by = "exceptional-exit",
    "inst/include/tarvelock/detail/exit_plan.h",
    "  R_ReleaseObject(token);\n", ""),
  fault("include-call of Rcpp::exception always true", shown_by = "call-guard",
    "inst/include/tarvelock/detail/condition.h",
    "  return condition_of<Rcpp::exception>(e, e.include_call(), mark);",
    "  return condition_of<Rcpp::exception>(e, true, mark);"),
  fault("include-call of std::exception false", shown_by = "call-guard",
    "inst/include/tarvelock/guarded_call.h",
    "condition_of<std::exception>(e, true, mark);",
    "condition_of<std::exception>(e, false, mark);"),
  fault("stack trace not copied to R", shown_by = "call-guard", "inst/include/tarvelock/detail/condition.h",
    r"(    job.exception.copy_stack_trace_to_r();
)",
    ""),
  fault("interrupt not handed to R", shown_by = "call-guard", "inst/include/tarvelock/guarded_call.h",
    "      Rf_onintr();\n", ""),
  fault("extra protection on the normal path", shown_by = "call-guard",
    "inst/include/tarvelock/detail/value_of.h",
    r"(  exit_rng_scope(nullptr);
  deliver_pending_interrupt();)",
    r"(  Rf_protect(R_NilValue);
  exit_rng_scope(nullptr);
  deliver_pending_interrupt();)"),
  fault("extra protection on the unscoped normal path", shown_by = "call-guard",
    "inst/include/tarvelock/detail/value_of.h",
    r"(  SEXP result = run(body);
  Rf_unprotect(1);)",
    r"(  SEXP result = run(body);
  Rf_protect(R_NilValue);
  Rf_unprotect(1);)"),
  fault("unscoped routine run in the random-number scope", shown_by = "rng-scope",
    "inst/include/tarvelock/guarded_call.h",
    "  if (scoped) Rcpp::internal::enterRNGScope();",
    "  Rcpp::internal::enterRNGScope();"),
  fault("routine registered with the wrong number of arguments", shown_by = "call-guard",
    "inst/include/tarvelock/call_method.h",
    "  static constexpr int arity = sizeof...(Args);",
    "  static constexpr int arity = sizeof...(Args) + 1;"),
  fault("void body returns something", shown_by = "call-method",
    "inst/include/tarvelock/detail/value_of.h",
    "  body();\n  return R_NilValue;", "  body();\n  return Rf_ScalarLogical(TRUE);"),
  fault("extra protection on the interrupt path", shown_by = "call-guard",
    "inst/include/tarvelock/guarded_call.h",
    "      Rf_onintr();\n", "      Rf_onintr();\n      Rf_protect(R_NilValue);\n"),
  fault("random-number scope left on the normal path only", shown_by = "interrupts",
    "inst/include/tarvelock/detail/exit_plan.h",
    "  const bool left = !scoped || leave_rng_scope();",
    "  const bool left = true;"),
  fault("random-number scope dropped", shown_by = "rng-scope", "inst/include/tarvelock/guarded_call.h",
    r"(  if (scoped) Rcpp::internal::enterRNGScope();
)",
    ""),
  fault("Rcpp's namespace not loaded first", shown_by = "call-guard",
    "inst/include/tarvelock/detail/prepare.h",
    r"(  SEXP call =
      Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);
)", ""),
  fault("Rcpp's namespace loaded in a function-local static", shown_by = "call-guard",
    "inst/include/tarvelock/detail/prepare.h",
    r"(  Rf_unprotect(prepare_slots);
  // Evaluated in base, so that no user's `getNamespace` is called instead.
  SEXP call =
      Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);)", r"(  Rf_unprotect(prepare_slots);
  static const bool loaded = [] {
    SEXP call =
        Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
    Rf_eval(call, R_BaseEnv);
    Rf_unprotect(1);
    return true;
  }();
  (void)loaded;)"),
  fault("guard's statics exported", shown_by = "header-contract", "inst/include/tarvelock/detail/prepare.h",
    "attribute_hidden inline once_state& once() {",
    "__attribute__((visibility(\"default\"))) inline once_state& once() {"),
  fault("dynamic lookup left on", shown_by = "registration", "src/registration.cpp",
    "R_useDynamicSymbols(dll, FALSE);", "R_useDynamicSymbols(dll, TRUE);"),
  fault("result not held by the mark", shown_by = "gc-torture", "inst/include/tarvelock/detail/value_of.h",
    r"(inline bool hold(SEXP value, PROTECT_INDEX mark, SEXP* result) {
  R_Reprotect(value, mark);
)",
    r"(inline bool hold(SEXP value, PROTECT_INDEX mark, SEXP* result) {
)", runs_on = "debug-r"),
  fault("scope left after the mark has let the list go", shown_by = "gc-torture",
    "inst/include/tarvelock/detail/value_of.h",
    r"(  exit_rng_scope(nullptr);
  deliver_pending_interrupt();
  Rf_unprotect(1);)",
    r"(  Rf_unprotect(1);
  exit_rng_scope(nullptr);
  deliver_pending_interrupt();)", runs_on = "debug-r"),
  fault("vectors not held while the list is allocated", shown_by = "gc-torture", "src/hello_world.cpp",
    c("  SEXP words = Rf_protect(Rf_allocVector(STRSXP, 2));", "  Rf_unprotect(3);"),
    c("  SEXP words = Rf_allocVector(STRSXP, 2);", "  Rf_unprotect(2);"),
    runs_on = "debug-r"),
  fault("the package's own list made with Rcpp's allocation", shown_by = "memory", "src/hello_world.cpp",
    "  return tarvelock::jump_safe<Rcpp::List>(make_hello_world);",
    r"(  Rcpp::CharacterVector words(Rcpp::no_init(2));
  SET_STRING_ELT(words, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(words, 1, Rf_mkChar("bar"));
  const Rcpp::NumericVector numbers = Rcpp::NumericVector::create(0.0, 1.0);
  return Rcpp::List::create(words, numbers);)"),
  fault("a null what() not refused", shown_by = "r-jumps", "inst/include/tarvelock/detail/condition.h",
    "    if (message == nullptr) return unknown_reason(mark);\n", ""),
  fault("a pending interrupt not delivered before the call ends", shown_by = "interrupts",
    "inst/include/tarvelock/detail/exit_plan.h",
    "  if (R_interrupts_pending) Rf_onintr();", ""),
  fault("interrupts let in while the scope writes the seed", shown_by = "interrupts",
    "inst/include/tarvelock/detail/exit_plan.h",
    r"(  const interrupts_held held;
  Rcpp::internal::exitRNGScope();)",
    "  Rcpp::internal::exitRNGScope();"),
  fault("jump_safe() makes its token with interrupts let in", shown_by = "interrupts",
    "inst/include/tarvelock/jump_safe.h",
    r"(    const detail::interrupts_held held;
    token = R_MakeUnwindCont();)",
    "    token = R_MakeUnwindCont();"),
  fault("random-number scope not left on the interrupt path", shown_by = "interrupts",
    "inst/include/tarvelock/guarded_call.h",
    r"(    detail::leave_body(mark, scoped);
    plan.how = detail::escape::interrupt;)",
    r"(    detail::leave_body(mark, false);
    plan.how = detail::escape::interrupt;)"),
  fault("random-number scope not left on the unwind path", shown_by = "interrupts",
    "inst/include/tarvelock/guarded_call.h",
    r"(    detail::leave_body(mark, scoped);
    plan = {detail::escape::unwind, detail::held_token(e, mark)};
  } catch (const Rcpp::exception& e) {)",
    r"(    detail::leave_body(mark, false);
    plan = {detail::escape::unwind, detail::held_token(e, mark)};
  } catch (const Rcpp::exception& e) {)"),
  fault("the mark dropped with the body's protections", shown_by = "call-guard",
    "inst/include/tarvelock/detail/protect_level.h",
    "  Rf_unprotect(top - mark);", "  Rf_unprotect(top - mark + 1);"),
  fault("a jump out of the guard's own protection taken for a return", shown_by = "call-guard",
    "inst/include/tarvelock/detail/protected_call.h",
    "  if (setjmp(jump) != 0) return false;", "  if (setjmp(jump) != 0) return true;"),
  fault("the scope left under the token that holds a caught jump", shown_by = "interrupts",
    "inst/include/tarvelock/detail/exit_plan.h",
    "  return protected_call(exit_rng_scope, nullptr, &unused, once().scope_token);",
    "  return protected_call(exit_rng_scope, nullptr, &unused);"),
  fault("random-number scope not left when the value's conversion jumps", shown_by = "interrupts",
    "inst/include/tarvelock/detail/value_of.h",
    r"(    leave_rng_scope();
    resume_unwind(once().token);)",
    "    resume_unwind(once().token);"),
  fault("dataptr's cache left for a body to fill", shown_by = "rcpp-caches",
    "inst/include/tarvelock/detail/prepare.h",
    "  static_cast<void>(::dataptr(doubles));\n", ""),
  fault("interrupts_held holds nothing off", shown_by = "interrupts",
    "inst/include/tarvelock/detail/prepare.h",
    "    R_interrupts_suspended = TRUE;\n", ""),
  fault("an interrupt that came while the seed was written left for later", shown_by = "interrupts",
    "inst/include/tarvelock/detail/value_of.h",
    r"(  exit_rng_scope(nullptr);
  deliver_pending_interrupt();
)",
    r"(  exit_rng_scope(nullptr);
)"),
  fault("a pending interrupt not delivered before the condition is signalled", shown_by = "interrupts",
    "inst/include/tarvelock/detail/exit_plan.h",
    r"(  deliver_pending_interrupt();
  SEXP call = Rf_lang2(once().stop, condition);)",
    "  SEXP call = Rf_lang2(once().stop, condition);"),
  fault("a pending interrupt not delivered before the unwind resumes", shown_by = "interrupts",
    "inst/include/tarvelock/detail/exit_plan.h",
    r"(  deliver_pending_interrupt();
  R_ContinueUnwind(token);)",
    "  R_ContinueUnwind(token);"),
  # get_cache dropped from the table and from fill_rcpp_caches() alike, so
  # that nothing before a body fills its cache: two edits far apart.
  fault("get_cache dropped from the table and its cache left for a body to fill", shown_by = "rcpp-caches",
    "inst/include/tarvelock/detail/prepare.h",
    c("\"get_cache\",\n                                         ", "  static_cast<void>(::get_cache(0));\n"),
    c("", "")),
  fault("short_file_name's cache left for a body to fill", shown_by = "rcpp-caches",
    "inst/include/tarvelock/detail/prepare.h",
    "  static_cast<void>(::short_file_name(\"\"));\n", ""),
  fault("extra protection on the unscoped path of a converted value", shown_by = "call-guard",
    "inst/include/tarvelock/detail/value_of.h",
    "  if (!hold(run(body), mark, &result)) resume_unwind(once().token);\n",
    r"(  if (!hold(run(body), mark, &result)) resume_unwind(once().token);
  Rf_protect(R_NilValue);
)"),
  fault("stack trace copied without unwind protection", shown_by = "interrupts-stack-trace",
    "inst/include/tarvelock/detail/condition.h",
    "  if (!protected_call(copy_stack_trace, &job, &unused)) {",
    r"(  copy_stack_trace(&job);
  if (false) {)"),
  fault("interrupts let in while Rcpp copies the stack trace", shown_by = "interrupts-stack-trace",
    "inst/include/tarvelock/detail/condition.h",
    "  const interrupts_held held;\n", ""),
  fault("base's functions left for the error paths to load", shown_by = "r-jumps",
    "inst/include/tarvelock/detail/prepare.h",
    "    Rf_findFun(Rf_install(name), R_BaseEnv);\n", "    static_cast<void>(name);\n"),
  fault("the preparation started without room for all of it", shown_by = "r-jumps",
    "inst/include/tarvelock/detail/prepare.h",
    r"(  for (int i = 0; i < prepare_slots; ++i) Rf_protect(R_NilValue);
  Rf_unprotect(prepare_slots);
)", ""),
  fault("a stretch's value left in the guard's token", shown_by = "memory",
    "inst/include/tarvelock/detail/protected_call.h",
    "  SETCAR(token, R_NilValue);\n", ""),
  fault("interrupts let in while the guard prepares", shown_by = "interrupts",
    "inst/include/tarvelock/detail/prepare.h",
    r"(  {
    const interrupts_held held;
    prepare_once();
  })",
    "  prepare_once();"),
  fault("an interrupt that came while the guard prepared left for the body", shown_by = "interrupts",
    "inst/include/tarvelock/detail/prepare.h",
    "  if (R_interrupts_pending) Rf_onintr();\n}", "}"),
  fault("no protect slots made sure of before the body", shown_by = "r-jumps",
    "inst/include/tarvelock/detail/protect_level.h",
    "  for (int i = 0; i < body_slots; ++i) Rf_protect(R_NilValue);\n  Rf_unprotect(body_slots);\n", ""),
  fault("what() read in the catch handler", shown_by = "exceptional-exit",
    "inst/include/tarvelock/detail/condition.h",
    r"(  message_job<Exception> read{e, nullptr};
  SEXP unused = R_NilValue;
  if (!protected_call(read_message<Exception>, &read, &unused)) {
    return {escape::unwind, once().token};
  })",
    "  message_job<Exception> read{e, e.what()};"),
  fault("an unwind token left unprotected once Rcpp's preservation is given back", shown_by = "interrupts",
    "inst/include/tarvelock/detail/exit_plan.h",
    "  R_Reprotect(token, mark);\n  R_ReleaseObject(token);\n", "  R_ReleaseObject(token);\n",
    runs_on = "debug-r"),
  fault("the exception destroyed where its destructor's throw ends R", shown_by = "exceptional-exit",
    "inst/include/tarvelock/guarded_call.h",
    "  detail::destroy(caught);\n", "  caught = nullptr;\n")
)
