# Each throwing body of the fixture runs through the package's own guard.

test_that("an Rcpp::exception becomes a condition that honours its include-call flag", {
  with_call <- tryCatch(throw_through_guard("rcpp_call"), error = identity)
  without <- tryCatch(throw_through_guard("rcpp_no_call"), error = identity)

  for (cnd in list(with_call, without)) {
    expect_identical(class(cnd), cpp_classes("Rcpp::exception"))
    expect_identical(conditionMessage(cnd), "boom")
    expect_named(cnd, c("message", "call", "cppstack"))
  }
  # Without the flag the builder leaves out both the call and the C++ stack.
  expect_null(conditionCall(without))
  expect_null(without$cppstack)
  # With it, Rcpp records the C++ stack trace at the throw but finds no R
  # call from inside `.Call`. Which frames the trace names depends on the
  # compiler and on inlining, so only its presence is checked.
  expect_null(conditionCall(with_call))
  expect_s3_class(with_call$cppstack, "Rcpp_stack_trace")
  expect_gt(length(with_call$cppstack$stack), 0L)
})

test_that("a class derived from Rcpp::exception keeps its own name", {
  for (route in c("scoped", "unscoped")) {
    cnd <- tryCatch(
      if (route == "scoped") {
        throw_through_guard("rcpp_derived", "mine")
      } else {
        .Call(fixture_routine("unscoped_throw"), "rcpp_derived", "mine")
      },
      error = identity
    )
    expect_identical(class(cnd), cpp_classes("tarvelock_fixture::rcpp_derived"), info = route)
    expect_identical(conditionMessage(cnd), "mine", info = route)
    expect_s3_class(cnd$cppstack, "Rcpp_stack_trace")
  }
})

test_that("include-call decides whether the condition carries the R call", {
  # Rcpp looks for the call from the global environment, so it finds one only
  # for a `.Call` evaluated there from inside an R function, as source()
  # evaluates a script: here, eval() itself.
  in_global <- function(kind) {
    call <- bquote(.Call(.(fixture_symbol()), .(kind), "boom"))
    tryCatch(eval(call, globalenv()), error = identity)
  }
  found <- quote(eval(call, globalenv()))
  expected <- list(rcpp_call = found, rcpp_no_call = NULL, std = found)
  for (kind in names(expected)) {
    expect_identical(conditionCall(in_global(kind)), expected[[kind]],
      info = kind
    )
  }
})

test_that("the condition's call is the same however deep R's stack is", {
  # At the bottom of `depth` frames of R functions: the .Call evaluated in a
  # function's frame (a package's wrapper) gets no call; evaluated in the
  # global environment, the call of the function that evaluated it there.
  at_depth <- function(depth, kind, global) {
    if (depth > 0) return(at_depth(depth - 1, kind, global))
    call <- bquote(.Call(.(fixture_symbol()), .(kind), "boom"))
    tryCatch(if (global) eval(call, globalenv()) else eval(call), error = identity)
  }
  for (depth in c(0, 10, 250)) {
    for (kind in c("rcpp_call", "std")) {
      where <- paste(kind, "at depth", depth)
      expect_null(conditionCall(at_depth(depth, kind, global = FALSE)), info = where)
      expect_identical(conditionCall(at_depth(depth, kind, global = TRUE)),
        quote(eval(call, globalenv())),
        info = where
      )
    }
  }
})

test_that("a standard exception keeps its message and its C++ class name", {
  # The demangled dynamic type, ABI tag and all; a base class's name is not
  # added (fixture_error derives from std::runtime_error).
  classes <- list(
    std = cpp_classes("tarvelock_fixture::fixture_error"),
    ios_failure = cpp_classes("std::ios_base::failure[abi:cxx11]")
  )
  for (kind in names(classes)) {
    cnd <- tryCatch(throw_through_guard(kind, "out of range"), error = identity)
    expect_identical(class(cnd), classes[[kind]], label = kind)
    expect_match(conditionMessage(cnd), "^out of range")
    expect_null(cnd$cppstack)
  }
})

test_that("an exception of any other type is an unknown-reason error", {
  cnd <- tryCatch(throw_through_guard("int"), error = identity)
  expect_identical(class(cnd), c("simpleError", "error", "condition"))
  expect_identical(conditionMessage(cnd), "c++ exception (unknown reason)")
  expect_identical(conditionCall(cnd), quote(throw_through_guard("int")))
})

test_that("an interrupt is deferred while suspended and delivered later", {
  outcome <- interrupt_through_guard()
  expect_null(outcome$value)
  expect_s3_class(outcome$delivered, "interrupt")
})

test_that("an R error caught in C++ resumes as the original condition", {
  for (kind in c("unwind", "unwind_sentinel")) {
    cnd <- tryCatch(throw_through_guard(kind, raise_r_side_error),
      error = identity
    )
    expect_identical(cnd, r_side_error)
  }
})

test_that("a stop() defined by the user never intercepts the guard", {
  stop_calls <- 0L
  assign("stop", function(...) {
    stop_calls <<- stop_calls + 1L
    base::stop(...)
  }, envir = globalenv())
  withr::defer(rm("stop", envir = globalenv()))

  for (kind in error_paths) {
    expect_error(throw_through_guard(kind, path_arg(kind)))
  }
  expect_identical(stop_calls, 0L)
})

test_that("no path that returns leaves the protect stack unbalanced", {
  # R checks the balance after a `.Call` only when the interpreter evaluates
  # it, not from byte code, so each call is evaluated as a call object. The
  # error paths end in R's jump, which resets the stack, so only the paths
  # that return can show an imbalance: success and a deferred interrupt.
  interpreted <- function(...) eval(as.call(list(quote(.Call), ...)))
  expect_no_imbalance(interpreted(tarvelock:::`_tarvelock_rcpp_hello_world`))
  expect_no_imbalance(interpreted(fixture_symbol(), "value", "ok"))
  # Registered routines, with the scope and without it.
  expect_no_imbalance(interpreted(fixture_routine("owning_routine"), "value", 1))
  expect_no_imbalance(interpreted(fixture_routine("unscoped_throw"), "value", "ok"))
  # A C++ value that the guard converts, with the scope and without it: the
  # unscoped path holds a converted value on a branch of its own.
  for (routine in c("tarvelock_fixture_text", "tarvelock_fixture_unscoped_text")) {
    symbol <- getNativeSymbolInfo(routine, fixture_dll())
    expect_identical(interpreted(symbol, "value", "as text"), "as text", label = routine)
    expect_no_imbalance(interpreted(symbol, "value", "as text"))
  }
  expect_no_imbalance(tryCatch(
    {
      suspendInterrupts(interpreted(fixture_symbol(), "interrupt", "boom"))
      # R delivers the deferred interrupt at its next check, made here.
      Sys.sleep(0.01)
    },
    interrupt = function(e) NULL
  ))
})

test_that("C++ that calls a guarded routine under R_UnwindProtect keeps its own protections", {
  # The caller's protection lies right below the guard's frame. The jump of
  # the routine's error resets the protect stack's top to the caller's
  # level, but not what the slots below hold: a guard that dropped one
  # protection too many would have put its own object in the caller's slot,
  # and the caller's object would go at R's next collection. With a user's
  # sys.calls the guard completes the condition itself, on a path of its own.
  routine <- getNativeSymbolInfo("tarvelock_fixture_unwind_protected", fixture_dll())
  expect_identical(.Call(routine, "value", "returned"), "the caller's")
  cases <- expand.grid(kind = c(error_paths, "long_name"), users_sys_calls = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    kind <- cases$kind[[i]]
    where <- paste(kind, if (cases$users_sys_calls[[i]]) "with a user's sys.calls")
    raised <- conditionMessage(tryCatch(throw_through_guard(kind, path_arg(kind)), error = identity))
    if (cases$users_sys_calls[[i]]) assign("sys.calls", function() base::sys.calls(), envir = globalenv())
    seen <- tryCatch(.Call(routine, kind, path_arg(kind)), error = conditionMessage)
    if (cases$users_sys_calls[[i]]) rm("sys.calls", envir = globalenv())
    expect_identical(seen, raised, info = where)
  }
})

# Rcpp's condition builders evaluate these from the global environment, where
# a user may have functions of the same names. One that raises an R error
# raises it on every catch row whose builder calls it; one that returns junk
# leaves the condition as it would be, its call aside.
hostile_builders <- list(
  list(
    name = "sys.calls", definition = function() stop("mine"),
    kinds = c("rcpp_call", "std"), raises = TRUE
  ),
  list(
    name = "simpleError", definition = function(msg, call = NULL) stop("mine"),
    kinds = "int", raises = TRUE
  ),
  list(
    name = "sys.calls", definition = function(...) 1,
    kinds = c("rcpp_call", "std"), raises = FALSE
  ),
  list(
    name = "sys.calls", definition = function(...) list(),
    kinds = "rcpp_call", raises = FALSE
  ),
  list(
    name = "sys.calls", definition = function(...) "junk",
    kinds = "std", raises = FALSE
  ),
  list(
    name = "simpleError", definition = function(...) 1,
    kinds = "int", raises = FALSE
  )
)

test_that("a user's builder functions never crash R or leak", {
  for (case in hostile_builders) {
    environment(case$definition) <- globalenv()
    child <- in_child_with_helpers(function(name, definition, kinds) {
      assign(name, definition, envir = globalenv())
      per_kind <- lapply(kinds, function(kind) {
        list(
          condition = tryCatch(throw_through_guard(kind), error = identity),
          growth = memory_growth(function(n) {
            for (i in seq_len(n)) {
              tryCatch(throw_through_guard(kind), error = function(e) NULL)
            }
          }, 3000, heap_in_use = fixture_heap_in_use),
          runtime = fixture_runtime_state()
        )
      })
      # With the user's function gone, a std::exception carries no C++
      # stack trace, so none was left behind by a conversion that the
      # user's function cut short.
      rm(list = name, envir = globalenv())
      stack_after <- tryCatch(throw_through_guard("std"), error = function(e) e$cppstack)
      list(per_kind = per_kind, stack_after = stack_after)
    }, list(name = case$name, definition = case$definition, kinds = case$kinds))
    results <- expect_child_finished(child)
    expect_null(results$stack_after, label = paste(case$name, deparse(body(case$definition))))
    results <- results$per_kind
    for (i in seq_along(results)) {
      kind <- case$kinds[[i]]
      where <- paste(case$name, deparse(body(case$definition)), "on", kind)
      cnd <- results[[i]]$condition
      if (case$raises) {
        expect_identical(class(cnd), c("simpleError", "error", "condition"),
          info = where
        )
        expect_identical(conditionMessage(cnd), "mine", info = where)
        expect_identical(conditionCall(cnd)[[1]], as.name(case$name),
          info = where
        )
      } else {
        expected <- switch(kind,
          rcpp_call = cpp_classes("Rcpp::exception"),
          std = cpp_classes("tarvelock_fixture::fixture_error"),
          int = c("simpleError", "error", "condition")
        )
        expect_identical(class(cnd), expected, info = where)
      }
      expect_flat_memory(results[[i]]$growth)
      expect_identical(results[[i]]$runtime, clean_runtime, info = where)
    }
  }
})

test_that("a user's sys.calls gives the condition its call, and leaves the rest as it was", {
  # Wrappers of base R's sys.calls, as a user's tracing function would be.
  # Called from its own frame, base R's answer ends with the wrapper's call,
  # and the call before it is the one that called .Call. The second wrapper
  # makes and converts an Rcpp::exception of its own first, which replaces
  # and then clears Rcpp's record of the last stack trace. An exception that
  # asks for no call gets none, nor a stack trace, whoever's sys.calls it is.
  wrappers <- list(
    plain = function() base::sys.calls(),
    throwing = function() {
      try(throw_through_guard("rcpp_call", "inner"), silent = TRUE)
      base::sys.calls()
    }
  )
  cases <- expand.grid(kind = c("rcpp_call", "std", "rcpp_no_call"), wrapper = names(wrappers), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    kind <- cases$kind[[i]]
    where <- paste(kind, "with the", cases$wrapper[[i]], "wrapper")
    expected <- tryCatch(throw_through_guard(kind, "where"), error = identity)
    assign("sys.calls", wrappers[[cases$wrapper[[i]]]], envir = globalenv())
    seen <- tryCatch(throw_through_guard(kind, "where"), error = identity)
    rm("sys.calls", envir = globalenv())
    call <- if (kind == "rcpp_no_call") NULL else quote(throw_through_guard(kind, "where"))
    expect_identical(conditionCall(seen), call, info = where)
    expect_identical(names(seen), names(expected), info = where)
    seen$call <- expected$call <- NULL
    expect_identical(seen, expected, info = where)
  }
})

test_that("the guard's own R calls never reach a user's function of that name", {
  # `getNamespace` is evaluated once per library, on its first call, and
  # `stop` on every error; a user's `getNamespace` defined before the library
  # is loaded must not be the one called. (Rcpp evaluates `getNamespace` from
  # the global environment once per process, to find its cache: tarvelock's
  # first call has done that here.)
  # The first call also loads some of base's functions, from base: a user's
  # bindings of their names are promises here, which a lookup from the
  # global environment would force.
  child <- in_child(function(fixture) {
    tarvelock::rcpp_hello_world()
    assign("getNamespace", function(...) stop("user's getNamespace"),
      envir = globalenv()
    )
    forced <- new.env()
    loaded <- c("stop", ".makeMessage", "sys.call", "sys.calls", "sys.nframe", "simpleError",
      "structure", "inherits", "conditionMessage", "conditionCall", "conditionMessage.condition",
      "conditionCall.condition", "tryCatch", "evalq", "identity")
    for (name in loaded) {
      eval(bquote(delayedAssign(.(name), assign(.(name), TRUE, envir = forced), assign.env = globalenv())))
    }
    dll <- dyn.load(fixture)
    throw <- getNativeSymbolInfo("tarvelock_fixture_throw", dll)
    value <- .Call(throw, "value", "ok")
    rm(list = loaded, envir = globalenv())
    # The condition's call comes from base's sys.nframe and sys.call.
    assign("sys.nframe", function() 3L, envir = globalenv())
    assign("sys.call", function(which = 0) quote(users_call()), envir = globalenv())
    error <- tryCatch(.Call(throw, "std", "boom"), error = identity)
    list(
      value = value, forced = sort(ls(forced, all.names = TRUE)),
      error = class(error), call = conditionCall(error)
    )
  }, list(fixture = fixture_path()))
  expect_identical(expect_child_finished(child), list(
    value = "ok", forced = character(0), error = cpp_classes("tarvelock_fixture::fixture_error"),
    call = NULL
  ))
})

test_that("a library on the guard loads Rcpp itself when no one has", {
  child <- in_child(function(fixture) {
    dll <- dyn.load(fixture)
    throw <- getNativeSymbolInfo("tarvelock_fixture_throw", dll)
    list(
      loaded_before = isNamespaceLoaded("Rcpp"),
      values = lapply(1:3, function(i) .Call(throw, "value", "ok")),
      error = class(tryCatch(.Call(throw, "std", "boom"), error = identity)),
      loaded_after = isNamespaceLoaded("Rcpp")
    )
  }, list(fixture = fixture_path()))
  expect_identical(expect_child_finished(child), list(
    loaded_before = FALSE,
    values = list("ok", "ok", "ok"),
    error = cpp_classes("tarvelock_fixture::fixture_error"),
    loaded_after = TRUE
  ))
})

test_that("an error costs the same at any depth of R's stack", {
  # From the global environment, the call of the function that made the
  # .Call is the frame below the last; base R's sys.calls() would list them
  # all, walking the stack again for each, at a cost that grows with the
  # square of the depth (about 14 million instructions at 1,000 frames).
  withr::local_options(expressions = 10000)
  at_depth <- function(depth, f) if (depth > 0) at_depth(depth - 1, f) else f()
  call <- bquote(.Call(.(fixture_symbol()), "std", "boom"))
  errors <- function() {
    system.time(for (i in 1:100) tryCatch(eval(call, globalenv()), error = identity))[["elapsed"]]
  }
  errors()
  shallow <- at_depth(10, errors)
  deep <- at_depth(1000, errors)
  expect_lt(deep, 5 * max(shallow, 0.01))
})

test_that("jump_safe() returns what its function returns, as a SEXP or as an Rcpp object", {
  got <- lapply(c("safe_value", "safe_vector"), function(kind) throw_through_guard(kind, quote(c(1, 2))))
  expect_identical(got, list(c(1, 2), c(1, 2)))
})

test_that("a body's value whose conversion to R throws gives that exception's condition", {
  # An author's conversion of a value (here its operator SEXP) may throw:
  # the guard converts under its unwind protection, and throws the
  # exception again once the protection has ended.
  got <- vapply(c(scoped = TRUE, unscoped = FALSE), function(scoped) {
    cnd <- tryCatch(fixture_call("tarvelock_fixture_unconvertible", scoped), error = identity)
    paste(class(cnd)[[1]], conditionMessage(cnd))
  }, "")
  expect_identical(unname(got), rep("tarvelock_fixture::fixture_error no R object for this value", 2))
})

test_that("each path that returns, as a library's first call, returns its value and R goes on after it", {
  # The guard resumes its own token only after R jumped through it; resumed
  # when nothing had, the jump's target is the last one that did, or none:
  # in a process where earlier calls have jumped, a stale target can be a
  # live context, which would end the caller's code quietly.
  paths <- c("tarvelock_fixture_text", "tarvelock_fixture_unscoped_text")
  value <- expect_child_finished(in_child(function(fixture, paths) {
    vapply(paths, function(routine) {
      copy <- tempfile("first", fileext = .Platform$dynlib.ext)
      file.copy(fixture, copy)
      symbol <- getNativeSymbolInfo(routine, dyn.load(copy))
      got <- .Call(symbol, "value", "as text")
      paste(got, "and after")
    }, "")
  }, list(fixture = fixture_path(), paths = paths)))
  expect_identical(unname(value), rep("as text and after", 2))
})

test_that("without a loadable Rcpp, or one without its routines, every call gives the same R error", {
  skip_if(
    nzchar(find.package("Rcpp", lib.loc = .Library, quiet = TRUE)),
    "Rcpp is in R's own library, which cannot be hidden"
  )
  # A package named Rcpp that provides none of Rcpp's routines: the
  # guard's first lookup fails, and so must every call after it, where a
  # lookup made first inside one of Rcpp's caches would leave it half made.
  hollow <- tempfile("hollow")
  dir.create(file.path(hollow, "Rcpp"), recursive = TRUE)
  dir.create(file.path(hollow, "lib"))
  on.exit(unlink(hollow, recursive = TRUE))
  writeLines(c("Package: Rcpp", "Version: 0.0.1", "Title: Hollow", "Description: None of Rcpp.",
    "License: GPL-2", "Author: tarvelock's tests", "Maintainer: tarvelock <t@example.org>"),
    file.path(hollow, "Rcpp", "DESCRIPTION"))
  writeLines("", file.path(hollow, "Rcpp", "NAMESPACE"))
  callr::rcmd("INSTALL", c("-l", file.path(hollow, "lib"), file.path(hollow, "Rcpp")), timeout = 120)
  messages <- lapply(c(none = "", hollow = file.path(hollow, "lib")), function(lib) {
    expect_child_finished(in_child(function(fixture, lib) {
      # Only R's own library stays on the search path, so Rcpp is not found.
      assign(".lib.loc", c(if (nzchar(lib)) lib, .Library), envir = environment(.libPaths))
      dll <- dyn.load(fixture)
      throw <- getNativeSymbolInfo("tarvelock_fixture_throw", dll)
      vapply(1:3, function(i) {
        conditionMessage(tryCatch(.Call(throw, "value", "ok"), error = identity))
      }, "")
    }, list(fixture = fixture_path(), lib = lib)))
  })
  expect_identical(lengths(lapply(messages, unique)), c(none = 1L, hollow = 1L))
  expect_match(messages$none[[1]], "no package called .Rcpp.")
  expect_match(messages$hollow[[1]], "function 'type2name' not provided by package 'Rcpp'")
})

test_that("a real SIGINT stops a polling body, and R catches it and carries on", {
  skip_on_os("windows")
  cycles <- 5L
  dir <- tempfile("sigint")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  child <- start_child(function(fixture, cycles, dir) {
    dll <- dyn.load(fixture)
    throw <- getNativeSymbolInfo("tarvelock_fixture_throw", dll)
    cells <- matrix(NA_real_, 2L, cycles)
    caught <- character(cycles)
    for (k in seq_len(cycles)) {
      polling <- file.path(dir, paste0("polling-", k))
      caught[[k]] <- tryCatch(.Call(throw, "poll", polling),
        interrupt = function(e) "interrupt"
      )
      cells[, k] <- gc(full = TRUE)[, 1]
    }
    list(
      caught = caught, cells = cells,
      after = list(.Call(throw, "value", "ok"), tarvelock::rcpp_hello_world())
    )
  }, list(fixture = fixture_path(), cycles = cycles, dir = dir))
  for (k in seq_len(cycles)) {
    if (!wait_for(file.path(dir, paste0("polling-", k)))) break
    child$process$interrupt()
  }
  value <- expect_child_finished(finish_child(child))
  skip_if(is.null(value))
  expect_identical(value$caught, rep("interrupt", cycles))
  expect_identical(value$after, list("ok", list(c("foo", "bar"), c(0, 1))))
  # The first cycle loads what an interrupt needs; from the second on, each
  # leaves R's cells where they were.
  expect_lt(max(value$cells[, cycles] - value$cells[, 2L]), max_cell_growth)
})
