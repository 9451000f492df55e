# The planted faults: hand-written mutants of the guard's header and src/,
# each a fault that the suite must catch. `Rscript tools/checks/mutants.R
# --planted` plants each in a fresh copy of the package and runs the whole
# suite on it (see mutants.R): an entry that the suite passes fails the run.
#
# fault(name, file, from, to, runs_on): the text `from`, which must be found
# exactly once in `file`, becomes `to`. Faults that run on "debug-r" are
# objects that R can collect while they are still in use. Debian's R reuses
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
# - Rcpp's routines not looked up (R_GetCCallable) before the first body
#   runs: the only R error that could then leave the initialiser of Rcpp's
#   cached address, first reached while a throw unwinds, is a protect-stack
#   overflow, and the guard has dropped what the body left on the stack by
#   then, so the lookup has the caller's room; what else can fail there is an
#   allocation, which no test can make fail at that one point.
# - The stack trace of an Rcpp::exception copied to R without unwind
#   protection: once the guard has made Rcpp find its cache before the first
#   body, the copy can raise no R error but a failed allocation, which no
#   test can make fail at that one point.

list(
  fault("interrupt row dropped", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const Rcpp::internal::InterruptedException&) {
    plan.how = detail::escape::interrupt;
)", ""),
  fault("unwind row dropped", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const Rcpp::LongjumpException& e) {
    plan = {detail::escape::unwind, e.token};
)", ""),
  fault("Rcpp::exception row dropped", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const Rcpp::exception& e) {
    plan = detail::condition_of_rcpp(e);
)", ""),
  fault("std::exception row dropped", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const std::exception& e) {
    plan = detail::condition_of<std::exception>(e, true);
)", ""),
  fault("unknown-type row dropped", "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (...) {
    plan = detail::unknown_reason();
  }

  switch)", r"(  }

  switch)"),
  fault("Rcpp::exception and std::exception rows swapped",
    "inst/include/tarvelock/guarded_call.h",
    r"(  } catch (const Rcpp::exception& e) {
    plan = detail::condition_of_rcpp(e);
  } catch (const std::exception& e) {
    plan = detail::condition_of<std::exception>(e, true);
)", r"(  } catch (const std::exception& e) {
    plan = detail::condition_of<std::exception>(e, true);
  } catch (const Rcpp::exception& e) {
    plan = detail::condition_of_rcpp(e);
)"),
  fault("sentinel unwrap dropped", "inst/include/tarvelock/detail/exit_plan.h",
    "    token = VECTOR_ELT(token, 0);\n", ""),
  fault("stop evaluated in the global environment",
    "inst/include/tarvelock/detail/exit_plan.h",
    r"(  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(2);)", r"(  Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(2);)"),
  fault("getNamespace evaluated in the global environment",
    "inst/include/tarvelock/detail/prepare.h",
    r"(  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);)", r"(  Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(1);)"),
  fault("unwind resumed from inside its catch handler",
    "inst/include/tarvelock/guarded_call.h",
    "    plan = {detail::escape::unwind, e.token};\n",
    "    detail::resume_unwind(e.token);\n"),
  fault("condition signalled from inside its catch handler",
    "inst/include/tarvelock/guarded_call.h",
    "    plan = detail::condition_of<std::exception>(e, true);\n",
    "    plan = detail::condition_of<std::exception>(e, true);\n    detail::signal_condition(plan.payload);\n"),
  fault("interrupt handed to R from inside its catch handler",
    "inst/include/tarvelock/guarded_call.h",
    "    plan.how = detail::escape::interrupt;\n",
    "    Rf_onintr();\n    plan.how = detail::escape::interrupt;\n"),
  fault("builder run without unwind protection",
    "inst/include/tarvelock/detail/condition.h",
    "  SEXP condition = Rcpp::unwindProtect(run_build<Exception>, &job);\n",
    "  SEXP condition = run_build<Exception>(&job);\n"),
  fault("unknown-reason builder run without unwind protection",
    "inst/include/tarvelock/detail/unknown_reason.h",
    "Rf_protect(Rcpp::unwindProtect(try_error_from, &message))",
    "Rf_protect(try_error_from(&message))"),
  fault("a user's sys.calls left to Rcpp's builder",
    "inst/include/tarvelock/detail/condition.h",
    "  if (job.include_call && !own_sys_calls_visible()) {",
    "  if (false) {"),
  fault("a long class name left in the class vector",
    "inst/include/tarvelock/detail/condition.h",
    "  if (LENGTH(name) <= max_class_name) return condition;",
    "  return condition;"),
  fault("an overlong message not cut",
    "inst/include/tarvelock/detail/condition.h",
    "    if (std::strlen(message) <= max_message) {",
    "    if (true) {"),
  fault("body's protections not dropped on the exceptional path",
    "inst/include/tarvelock/detail/protect_level.h",
    r"(    Rf_unprotect_ptr(R_NilValue);
    PROTECT_INDEX top = 0;
    R_ProtectWithIndex(R_NilValue, &top);
    Rf_unprotect(top - mark_ + 1);)", "    Rf_unprotect(1);"),
  fault("body's protections dropped after the scope is left",
    "inst/include/tarvelock/detail/value_of.h",
    r"(    Rcpp::RNGScope rng_scope;
    detail::protect_level level;)", r"(    detail::protect_level level;
    Rcpp::RNGScope rng_scope;)"),
  fault("warning raised without unwind protection",
    "inst/include/tarvelock/warning.h",
    r"(  Rcpp::unwindProtect(detail::raise_warning,
                      const_cast<char*>(message));  // NOLINT: R only reads it)",
    "  Rf_warningcall(R_NilValue, \"%s\", message);"),
  fault("unwind token not released",
    "inst/include/tarvelock/detail/exit_plan.h",
    "  R_ReleaseObject(token);\n", ""),
  fault("include-call of Rcpp::exception always true",
    "inst/include/tarvelock/detail/condition.h",
    "  return condition_of<Rcpp::exception>(e, e.include_call());",
    "  return condition_of<Rcpp::exception>(e, true);"),
  fault("include-call of std::exception false",
    "inst/include/tarvelock/guarded_call.h",
    "condition_of<std::exception>(e, true);", "condition_of<std::exception>(e, false);"),
  fault("stack trace not copied to R",
    "inst/include/tarvelock/detail/condition.h",
    "  static_cast<const Rcpp::exception*>(exception)->copy_stack_trace_to_r();\n", ""),
  fault("interrupt not handed to R", "inst/include/tarvelock/guarded_call.h",
    "      Rf_onintr();\n", ""),
  fault("extra protection on the normal path",
    "inst/include/tarvelock/detail/value_of.h",
    "    result = run(body);\n", "    result = run(body);\n    Rf_protect(R_NilValue);\n"),
  fault("extra protection on the unscoped normal path",
    "inst/include/tarvelock/detail/value_of.h",
    "  SEXP result = Rcpp::wrap(run(body));\n",
    "  SEXP result = Rcpp::wrap(run(body));\n  Rf_protect(R_NilValue);\n"),
  fault("unscoped routine run in the random-number scope",
    "inst/include/tarvelock/detail/value_of.h",
    "SEXP value_of(Body& body, std::integral_constant<rng, rng::unscoped>) {\n",
    "SEXP value_of(Body& body, std::integral_constant<rng, rng::unscoped>) {\n  Rcpp::RNGScope rng_scope;\n"),
  fault("routine registered with the wrong number of arguments",
    "inst/include/tarvelock/call_method.h",
    "  static constexpr int arity = sizeof...(Args);",
    "  static constexpr int arity = sizeof...(Args) + 1;"),
  fault("void body returns something",
    "inst/include/tarvelock/detail/value_of.h",
    "  body();\n  return R_NilValue;", "  body();\n  return Rf_ScalarLogical(TRUE);"),
  fault("extra protection on the interrupt path",
    "inst/include/tarvelock/guarded_call.h",
    "      Rf_onintr();\n", "      Rf_onintr();\n      Rf_protect(R_NilValue);\n"),
  fault("random-number scope left on the normal path only",
    "inst/include/tarvelock/detail/value_of.h",
    r"(    Rcpp::RNGScope rng_scope;
    detail::protect_level level;
    // The assignment protects the new value while it is being preserved
    // and keeps the protect stack balanced, so the temporary can go.
    result = run(body);
    level.release();)", r"(    Rcpp::internal::enterRNGScope();
    detail::protect_level level;
    result = run(body);
    level.release();
    Rcpp::internal::exitRNGScope();)"),
  fault("random-number scope dropped",
    "inst/include/tarvelock/detail/value_of.h",
    "    Rcpp::RNGScope rng_scope;\n    detail::protect_level level;\n",
    "    detail::protect_level level;\n"),
  fault("Rcpp's namespace not loaded first",
    "inst/include/tarvelock/detail/prepare.h",
    r"(  SEXP call =
      Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);
)", ""),
  fault("Rcpp's namespace loaded in a function-local static",
    "inst/include/tarvelock/detail/prepare.h",
    r"(  once_state& state = once();
  // Evaluated in base, so that no user's `getNamespace` is called instead.
  SEXP call =
      Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);)", r"(  once_state& state = once();
  static const bool loaded = [] {
    SEXP call =
        Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
    Rf_eval(call, R_BaseEnv);
    Rf_unprotect(1);
    return true;
  }();
  (void)loaded;)"),
  fault("guard's statics exported", "inst/include/tarvelock/detail/prepare.h",
    "attribute_hidden inline once_state& once() {",
    "__attribute__((visibility(\"default\"))) inline once_state& once() {"),
  fault("dynamic lookup left on", "src/registration.cpp",
    "R_useDynamicSymbols(dll, FALSE);", "R_useDynamicSymbols(dll, TRUE);"),
  fault("result holder dropped", "inst/include/tarvelock/detail/value_of.h",
    "  Rcpp::RObject result;\n", "  SEXP result;\n", runs_on = "debug-r"),
  fault("scope left after the holder has released the list",
    "inst/include/tarvelock/detail/value_of.h",
    r"(  Rcpp::RObject result;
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
  return result;)", r"(  Rcpp::RNGScope rng_scope;
  SEXP value;
  {
    detail::protect_level level;
    Rcpp::RObject result;
    result = run(body);
    level.release();
    value = result;
  }
  return value;)", runs_on = "debug-r"),
  fault("vectors not held while the list is allocated", "src/hello_world.cpp",
    "  Rcpp::CharacterVector words(Rcpp::no_init(2));",
    "  SEXP words = Rf_allocVector(STRSXP, 2);",
    runs_on = "debug-r")
)
