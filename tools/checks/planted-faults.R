# The suite's own self-test: plants each fault of the table below in a fresh
# copy of the package, runs the whole suite on the copy, and fails unless
# every copy fails the suite, by a failing expectation or a crash, within the
# time limit. A suite that passes a copy has a gap, and this says which.
#
#   Rscript tools/checks/planted-faults.R [--debug-r=DIR] [--only=ID,ID,...]
#
# Faults marked "debug-r" are objects that R can collect while they are still
# in use. Debian's R reuses freed cells too late for any test to notice, so
# they run on the debugging build of R that tools/checks/debug-r.sh makes (its
# R_HOME is given by --debug-r); without one they are reported as not run,
# and the run fails.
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

args <- commandArgs(trailingOnly = TRUE)
option <- function(name) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[[1]]) else ""
}
debug_r_home <- option("debug-r")
only <- strsplit(option("only"), ",", fixed = TRUE)[[1]]

root <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[[1]])), "..", ".."))
source(file.path(root, "tools", "checks", "child-r.R"))
guard <- "inst/include/tarvelock/call_guard.h"

fault <- function(id, file, from, to, catcher = "suite") {
  list(id = id, file = file, from = from, to = to, catcher = catcher)
}

faults <- list(
  fault("interrupt row dropped", guard,
    r"(  } catch (const Rcpp::internal::InterruptedException&) {
    plan.how = detail::escape::interrupt;
)", ""),
  fault("unwind row dropped", guard,
    r"(  } catch (const Rcpp::LongjumpException& e) {
    plan = {detail::escape::unwind, e.token};
)", ""),
  fault("Rcpp::exception row dropped", guard,
    r"(  } catch (const Rcpp::exception& e) {
    plan = detail::condition_of_rcpp(e);
)", ""),
  fault("std::exception row dropped", guard,
    r"(  } catch (const std::exception& e) {
    plan = detail::condition_of<std::exception>(e, true);
)", ""),
  fault("unknown-type row dropped", guard,
    r"(  } catch (...) {
    plan = detail::unknown_reason();
  }

  switch)", r"(  }

  switch)"),
  fault("Rcpp::exception and std::exception rows swapped", guard,
    r"(  } catch (const Rcpp::exception& e) {
    plan = detail::condition_of_rcpp(e);
  } catch (const std::exception& e) {
    plan = detail::condition_of<std::exception>(e, true);
)", r"(  } catch (const std::exception& e) {
    plan = detail::condition_of<std::exception>(e, true);
  } catch (const Rcpp::exception& e) {
    plan = detail::condition_of_rcpp(e);
)"),
  fault("sentinel unwrap dropped", guard,
    "    token = VECTOR_ELT(token, 0);\n", ""),
  fault("stop evaluated in the global environment", guard,
    r"(  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(2);)", r"(  Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(2);)"),
  fault("getNamespace evaluated in the global environment", guard,
    r"(  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);)", r"(  Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(1);)"),
  fault("unwind resumed from inside its catch handler", guard,
    "    plan = {detail::escape::unwind, e.token};\n",
    "    detail::resume_unwind(e.token);\n"),
  fault("condition signalled from inside its catch handler", guard,
    "    plan = detail::condition_of<std::exception>(e, true);\n",
    "    plan = detail::condition_of<std::exception>(e, true);\n    detail::signal_condition(plan.payload);\n"),
  fault("interrupt handed to R from inside its catch handler", guard,
    "    plan.how = detail::escape::interrupt;\n",
    "    Rf_onintr();\n    plan.how = detail::escape::interrupt;\n"),
  fault("builder run without unwind protection", guard,
    "  SEXP condition = Rcpp::unwindProtect(run_build<Exception>, &job);\n",
    "  SEXP condition = run_build<Exception>(&job);\n"),
  fault("unknown-reason builder run without unwind protection", guard,
    "Rf_protect(Rcpp::unwindProtect(try_error_from, &message))",
    "Rf_protect(try_error_from(&message))"),
  fault("a user's sys.calls left to Rcpp's builder", guard,
    "  if (job.include_call && !own_sys_calls_visible()) {",
    "  if (false) {"),
  fault("a long class name left in the class vector", guard,
    "  if (LENGTH(name) <= max_class_name) return condition;",
    "  return condition;"),
  fault("an overlong message not cut", guard,
    "    if (std::strlen(message) <= max_message) {",
    "    if (true) {"),
  fault("body's protections not dropped on the exceptional path", guard,
    r"(    Rf_unprotect_ptr(R_NilValue);
    PROTECT_INDEX top = 0;
    R_ProtectWithIndex(R_NilValue, &top);
    Rf_unprotect(top - mark_ + 1);)", "    Rf_unprotect(1);"),
  fault("body's protections dropped after the scope is left", guard,
    r"(    Rcpp::RNGScope rng_scope;
    detail::protect_level level;)", r"(    detail::protect_level level;
    Rcpp::RNGScope rng_scope;)"),
  fault("warning raised without unwind protection", guard,
    r"(  Rcpp::unwindProtect(detail::raise_warning,
                      const_cast<char*>(message));  // NOLINT: R only reads it)",
    "  Rf_warningcall(R_NilValue, \"%s\", message);"),
  fault("unwind token not released", guard, "  R_ReleaseObject(token);\n", ""),
  fault("include-call of Rcpp::exception always true", guard,
    "  return condition_of<Rcpp::exception>(e, e.include_call());",
    "  return condition_of<Rcpp::exception>(e, true);"),
  fault("include-call of std::exception false", guard,
    "condition_of<std::exception>(e, true);", "condition_of<std::exception>(e, false);"),
  fault("stack trace not copied to R", guard,
    "  static_cast<const Rcpp::exception*>(exception)->copy_stack_trace_to_r();\n", ""),
  fault("interrupt not handed to R", guard, "      Rf_onintr();\n", ""),
  fault("extra protection on the normal path", guard,
    "    result = run(body);\n", "    result = run(body);\n    Rf_protect(R_NilValue);\n"),
  fault("extra protection on the unscoped normal path", guard,
    "  SEXP result = Rcpp::wrap(run(body));\n",
    "  SEXP result = Rcpp::wrap(run(body));\n  Rf_protect(R_NilValue);\n"),
  fault("unscoped routine run in the random-number scope", guard,
    "SEXP value_of(Body& body, std::integral_constant<rng, rng::unscoped>) {\n",
    "SEXP value_of(Body& body, std::integral_constant<rng, rng::unscoped>) {\n  Rcpp::RNGScope rng_scope;\n"),
  fault("routine registered with the wrong number of arguments", guard,
    "  static constexpr int arity = sizeof...(Args);",
    "  static constexpr int arity = sizeof...(Args) + 1;"),
  fault("void body returns something", guard,
    "  body();\n  return R_NilValue;", "  body();\n  return Rf_ScalarLogical(TRUE);"),
  fault("extra protection on the interrupt path", guard,
    "      Rf_onintr();\n", "      Rf_onintr();\n      Rf_protect(R_NilValue);\n"),
  fault("random-number scope left on the normal path only", guard,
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
  fault("random-number scope dropped", guard,
    "    Rcpp::RNGScope rng_scope;\n    detail::protect_level level;\n",
    "    detail::protect_level level;\n"),
  fault("Rcpp's namespace not loaded first", guard,
    r"(  SEXP call =
      Rf_protect(Rf_lang2(Rf_install("getNamespace"), Rf_mkString("Rcpp")));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(1);
)", ""),
  fault("Rcpp's namespace loaded in a function-local static", guard,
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
  fault("guard's statics exported", guard,
    "attribute_hidden inline once_state& once() {", "inline once_state& once() {"),
  fault("dynamic lookup left on", "src/registration.cpp",
    "R_useDynamicSymbols(dll, FALSE);", "R_useDynamicSymbols(dll, TRUE);"),
  fault("result holder dropped", guard,
    "  Rcpp::RObject result;\n", "  SEXP result;\n", catcher = "debug-r"),
  fault("scope left after the holder has released the list", guard,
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
  return value;)", catcher = "debug-r"),
  fault("vectors not held while the list is allocated", "src/hello_world.cpp",
    "  Rcpp::CharacterVector words(Rcpp::no_init(2));",
    "  SEXP words = Rf_allocVector(STRSXP, 2);",
    catcher = "debug-r")
)

if (length(only)) faults <- Filter(function(f) f$id %in% only, faults)
work <- tempfile("planted")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))

# The suite's runner, the R it runs on, and that R's libraries.
r_for <- function(catcher) {
  if (catcher == "debug-r") file.path(debug_r_home, "bin", "R") else file.path(R.home("bin"), "R")
}
# The debugging build has a library of its own for Rcpp, built by it, and
# takes testthat and withr from Debian's site library.
libs_for <- function(catcher) {
  if (catcher == "debug-r") {
    c(file.path(debug_r_home, "rcpp-library"), "/usr/lib/R/site-library")
  } else {
    .libPaths()
  }
}

# Plants one fault, installs the copy and runs the suite on it. Returns the
# outcome: caught (and by what), missed, or a table entry that went wrong.
try_fault <- function(f) {
  dir <- file.path(work, gsub("[^A-Za-z0-9]+", "-", f$id))
  copy <- file.path(dir, "tarvelock")
  dir.create(copy, recursive = TRUE)
  files <- setdiff(list.files(root, all.files = TRUE, no.. = TRUE), ".git")
  file.copy(file.path(root, files), copy, recursive = TRUE)
  unlink(Sys.glob(file.path(copy, "src", c("*.o", "*.so"))))
  target <- file.path(copy, f$file)
  text <- paste(readLines(target), collapse = "\n")
  # Each edit must match exactly once, so that a refactor of the code cannot
  # quietly turn an entry into a no-op.
  hits <- gregexpr(f$from, text, fixed = TRUE)[[1]]
  if (sum(hits > 0) != 1) {
    return(c(f$id, "NOT APPLIED", sprintf("the edit matched %d times in %s", sum(hits > 0), f$file)))
  }
  writeLines(sub(f$from, f$to, text, fixed = TRUE), target)
  if (f$catcher == "debug-r" && !nzchar(debug_r_home)) {
    return(c(f$id, "NOT RUN", "needs the debugging build of R (--debug-r)"))
  }

  r <- r_for(f$catcher)
  lib <- file.path(dir, "lib")
  dir.create(lib)
  env <- child_env(dirname(dirname(r)), c(lib, libs_for(f$catcher)))
  log <- file.path(dir, "log.txt")
  status <- run(r, c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(copy)),
    timeout = 600, log = log, env = env
  )
  if (status != 0) return(c(f$id, "DID NOT BUILD", tail(readLines(log), 1)))
  status <- run(r, c("--vanilla", "-s", "-f", shQuote(file.path(root, "tools", "checks", "run-tests.R")),
    "--args", shQuote(file.path(copy, "tests", "testthat")), "--fail-fast"),
    timeout = 900, log = log, env = env
  )
  output <- readLines(log, warn = FALSE)
  if (status == 0) return(c(f$id, "MISSED", "the suite passed"))
  if (status == 124) return(c(f$id, "HUNG", "the suite ran out of its 15 minutes"))
  failed <- first_failure(output)
  if (!is.null(failed)) return(c(f$id, "caught", failed))
  last <- tail(output[nzchar(trimws(output))], 1)
  c(f$id, "caught", sprintf("R died (exit status %d): %s", status, substr(last, 1, 60)))
}

# The CPUs this process may run on, which on a shared machine can be fewer
# than the machine has.
cores <- max(1L, length(parallel::mcaffinity()))
# One of the suite's tests throws a 2 GB message; each copy at once needs
# room for it.
meminfo <- if (file.exists("/proc/meminfo")) readLines("/proc/meminfo") else character(0)
available <- as.numeric(sub("\\D*(\\d+).*", "\\1", grep("^MemAvailable:", meminfo, value = TRUE))) * 1024
if (length(available) == 1 && !is.na(available)) cores <- max(1L, min(cores, floor(available / 4e9)))
cat(sprintf("planting %d faults, %d at a time\n", length(faults), cores))
outcomes <- parallel::mclapply(faults, try_fault,
  mc.cores = cores, mc.preschedule = FALSE
)
table <- do.call(rbind, lapply(outcomes, function(o) {
  if (inherits(o, "try-error")) o <- c("?", "ERROR", as.character(o))
  o
}))
table <- data.frame(fault = table[, 1], outcome = table[, 2], detail = table[, 3])
table$runs_on <- vapply(faults, function(f) f$catcher, "")
options(width = 200)
print(table[, c("fault", "runs_on", "outcome", "detail")], row.names = FALSE, right = FALSE)
missed <- sum(table$outcome != "caught")
cat(sprintf("\n%d of %d planted faults caught\n", nrow(table) - missed, nrow(table)))
if (missed > 0) quit(status = 1)
