# Every way out of a guarded body that is not a return. An R error that
# longjmps out of a catch handler or out of a destructor while an exception
# is in flight leaves the C++ run time counting that exception as handled or
# as in flight for good, and never frees it; the memory a path leaks shows
# over thousands of repetitions.

under_valgrind <- identical(Sys.getenv("TARVELOCK_UNDER_VALGRIND"), "true")
# Under valgrind a pass of each path shows what a thousand do elsewhere.
repetitions <- if (under_valgrind) 20L else 3000L

exits <- list(
  rcpp_exception = function() tryCatch(throw_through_guard("rcpp_call"), error = function(e) NULL),
  std_exception = function() tryCatch(throw_through_guard("std"), error = function(e) NULL),
  unknown_type = function() tryCatch(throw_through_guard("int"), error = function(e) NULL),
  r_unwind = function() {
    tryCatch(throw_through_guard("unwind_sentinel", raise_r_side_error), error = function(e) NULL)
  },
  # R does not defer this one: Rf_onintr jumps to the handler below.
  interrupt_jumps = function() {
    tryCatch(throw_through_guard("interrupt"), interrupt = function(e) NULL)
  },
  warning_as_error = function() {
    tryCatch(throw_through_guard("warn", "careful"), warning = function(w) NULL)
  },
  long_class_name = function() tryCatch(throw_through_guard("long_name"), error = function(e) NULL)
)

test_that("no exit path leaves an exception in the C++ run time, or memory behind", {
  for (exit in names(exits)) {
    way_out <- exits[[exit]]
    growth <- memory_growth(
      function(n) for (i in seq_len(n)) way_out(), repetitions,
      heap_in_use = fixture_heap_in_use
    )
    expect_identical(fixture_runtime_state(), clean_runtime, label = exit)
    if (!under_valgrind) expect_flat_memory(growth)
  }
})

test_that("a what() that calls R, and an exception whose destructor throws, end the call cleanly", {
  # The guard reads what() under its own protection: an R error there is
  # the call's ending, and never a jump out of a catch handler. What a
  # destructor throws as the guard's handler ends is dropped (here a chain
  # of three, each thrown by the last one's destructor), and the exception
  # it destroyed decides the ending, for Rcpp's interrupt and unwind
  # exceptions too.
  value <- expect_child_finished(in_child_with_helpers(function() {
    outcome <- function(kind, arg) {
      tryCatch(throw_through_guard(kind, arg),
        error = function(e) c(class(e)[[1]], conditionMessage(e)),
        interrupt = function(i) "interrupt")
    }
    jump <- quote(stop("from what()"))
    repeated <- function(kind, arg) {
      memory_growth(function(n) for (i in seq_len(n)) outcome(kind, arg), 2e3,
        heap_in_use = fixture_heap_in_use)
    }
    destroyed <- function() fixture_call("tarvelock_fixture_destroyed")
    before <- destroyed()
    list(
      what_error = outcome("message_from_r", jump),
      what_value = outcome("message_from_r", 1),
      destructor = outcome("throwing_destructor", 3L),
      destroyed = destroyed() - before,
      interrupt = outcome("throwing_interrupt", NULL),
      unwind = outcome("throwing_unwind", raise_r_side_error),
      runtime = fixture_runtime_state(),
      what_growth = repeated("message_from_r", jump),
      # The C++ run time never frees an exception whose destructor threw
      # (libstdc++ frees it once its destructor returns): only the last of
      # a chain is freed, so the growth is measured without one.
      destructor_growth = repeated("throwing_destructor", 0L)
    )
  }))
  expect_identical(value$what_error, c("simpleError", "from what()"))
  expect_identical(value$what_value, c("tarvelock_fixture::message_from_r", "the message"))
  unknown <- error_outcome("int")
  expect_identical(value$destructor, c(unknown$class[[1]], "c++ exception (unknown reason)"))
  expect_identical(value$destroyed, 4)
  expect_identical(value$interrupt, "interrupt")
  expect_identical(value$unwind, c("tarvelock_test_error", "raised in R"))
  expect_identical(value$runtime, clean_runtime)
  expect_flat_memory(value$what_growth)
  expect_flat_memory(value$destructor_growth)
})

test_that("a warning from a body is R's warning, and can become an error", {
  expect_warning(
    expect_identical(throw_through_guard("warn", "careful"), "after the warning"),
    "^careful$"
  )
  withr::local_options(warn = 2)
  cnd <- tryCatch(throw_through_guard("warn", "careful"), error = identity)
  expect_match(conditionMessage(cnd), "(converted from warning) careful", fixed = TRUE)
  expect_identical(fixture_runtime_state(), clean_runtime)
})

test_that("a C++ class name too long for R's dispatch moves out of the class vector", {
  seen <- NULL
  cnd <- tryCatch(
    withCallingHandlers(throw_through_guard("long_name", "deep down"),
      `C++Error` = function(e) seen <<- e
    ),
    error = identity
  )
  expect_identical(seen, cnd)
  expect_identical(class(cnd), c("C++Error", "error", "condition"))
  expect_identical(conditionMessage(cnd), "deep down")
  expect_named(cnd, c("message", "call", "cppstack", "cppclass"))
  expect_match(cnd$cppclass, "^tarvelock_fixture::deep<tarvelock_fixture::deep<")
  expect_gt(nchar(cnd$cppclass), 255L)
  # Every method R dispatches on it works.
  expect_output(print(cnd), "deep down")
})

test_that("a class name moves out of the class vector from 256 bytes on", {
  kept <- tryCatch(throw_through_guard("name_of_255", "kept"), error = identity)
  expect_identical(nchar(class(kept)[[1]]), 255L)
  expect_match(class(kept)[[1]], "^tarvelock_fixture::width<100000000, ")
  expect_identical(class(kept)[-1], c("C++Error", "error", "condition"))
  expect_named(kept, c("message", "call", "cppstack"))
  expect_identical(conditionMessage(kept), "kept")

  moved <- tryCatch(throw_through_guard("name_of_256", "moved"), error = identity)
  expect_identical(class(moved), c("C++Error", "error", "condition"))
  expect_identical(nchar(moved$cppclass), 256L)
  expect_match(moved$cppclass, "^tarvelock_fixture::width<1000000000, ")
})

test_that("a message longer than R can hold keeps its class and frees its memory", {
  skip_if(under_valgrind, "a 2 GB message is too large for valgrind")
  child <- in_child_with_helpers(function() {
    heap_before <- fixture_heap_in_use()
    cnd <- tryCatch(throw_through_guard("huge_message"), error = identity)
    list(
      class = class(cnd),
      message_start = substr(conditionMessage(cnd), 1, 10),
      message_length = nchar(conditionMessage(cnd), "bytes"),
      message_end = sub("^x+", "", conditionMessage(cnd)),
      heap_growth = fixture_heap_in_use() - heap_before,
      runtime = fixture_runtime_state()
    )
  }, timeout = 300)
  value <- expect_child_finished(child)
  skip_if(is.null(value))
  expect_identical(value$class, cpp_classes("tarvelock_fixture::huge_message_error"))
  expect_identical(value$message_start, strrep("x", 10))
  expect_identical(
    value$message_end,
    " [message cut: 2147483648 bytes, more than R's limit of 2^31-1]"
  )
  expect_identical(value$message_length, 1048576L + nchar(value$message_end))
  expect_lt(value$heap_growth, 64 * 1024^2)
  expect_identical(value$runtime, clean_runtime)
})

test_that("the note on a cut message gives the count in full, whatever its digits", {
  counts <- c("0", "1", "9", "10", "2147483648", "10000000000", "19999999999")
  for (count in counts) {
    expect_identical(.Call(fixture_routine("decimal_of"), as.numeric(count)), count)
  }
})

# A body that protects and throws without unprotecting, leaving `free` slots
# of R's protect stack, down to none at all.
full_stack_kinds <- c("rcpp_call", "std", "int", "interrupt")

test_that("a body that throws with the protect stack full gives its own condition", {
  child <- in_child_with_helpers(function(kinds, repetitions) {
    # In the random-number scope and out of it.
    unscoped <- fixture_routine("unscoped_throw")
    outcome <- function(kind, scope = "scoped") {
      tryCatch(
        if (scope == "scoped") throw_through_guard(kind) else .Call(unscoped, kind, "boom"),
        error = function(e) class(e), interrupt = function(e) "interrupt"
      )
    }
    cases <- expand.grid(
      free = c(0L, 1L, 5L, 20L), kind = kinds, scope = c("scoped", "unscoped"),
      stringsAsFactors = FALSE
    )
    cases$expected <- Map(outcome, cases$kind, cases$scope)
    cases$outcome <- Map(outcome, paste0("fill", cases$free, "+", cases$kind), cases$scope)
    growth <- memory_growth(function(n) {
      for (i in seq_len(n)) for (kind in kinds) outcome(paste0("fill0+", kind))
    }, repetitions, heap_in_use = fixture_heap_in_use)
    list(cases = cases, growth = growth, runtime = fixture_runtime_state())
  }, list(kinds = full_stack_kinds, repetitions = repetitions %/% 10L), timeout = 300)
  value <- expect_child_finished(child)
  skip_if(is.null(value))
  cases <- value$cases
  for (i in seq_len(nrow(cases))) {
    expect_identical(cases$outcome[[i]], cases$expected[[i]],
      label = sprintf("%s, %s, with %d slots free", cases$kind[[i]], cases$scope[[i]], cases$free[[i]])
    )
  }
  expect_identical(value$runtime, clean_runtime)
  if (!under_valgrind) expect_flat_memory(value$growth)
})

test_that("a library whose first body throws with the protect stack full keeps working", {
  # Rcpp's routines are looked up on their first use; were that use the
  # scope's exit while the throw unwinds, an R error there would leave
  # Rcpp's cache of the routine half made, and the next call would abort R.
  child <- in_child(function(fixture) {
    dll <- dyn.load(fixture)
    throw <- getNativeSymbolInfo("tarvelock_fixture_throw", dll)
    state <- getNativeSymbolInfo("tarvelock_fixture_runtime_state", dll)
    list(
      outcomes = lapply(1:3, function(i) {
        class(tryCatch(.Call(throw, "fill0+std", "boom"), error = identity))
      }),
      value = .Call(throw, "value", "ok"),
      runtime = .Call(state)
    )
  }, list(fixture = fixture_path()))
  expect_identical(expect_child_finished(child), list(
    outcomes = rep(list(cpp_classes("tarvelock_fixture::fixture_error")), 3),
    value = "ok",
    runtime = clean_runtime
  ))
})

test_that("an R error in the guard's own call of sys.nframe reaches R as itself", {
  # Base R's own sys.nframe, traced so that it raises an error: the one
  # that the guard calls, under its unwind protection, to find the
  # condition's call when no user's sys.calls hides base R's.
  child <- in_child_with_helpers(function() {
    trace("sys.nframe", quote(stop("traced")), where = baseenv(), print = FALSE)
    outcomes <- lapply(c("rcpp_call", "std"), function(kind) {
      conditionMessage(tryCatch(throw_through_guard(kind), error = identity))
    })
    untrace("sys.nframe", where = baseenv())
    list(outcomes = outcomes, runtime = fixture_runtime_state())
  })
  expect_identical(expect_child_finished(child), list(
    outcomes = list("traced", "traced"), runtime = clean_runtime
  ))
})

test_that("a library looks up Rcpp's namespace once, not on every call", {
  # Traced, base R's getNamespace counts its calls; the fixture has made
  # its first call by now.
  throw_through_guard("value", "ok")
  counter <- new.env()
  counter$calls <- 0L
  suppressMessages(trace("getNamespace", bquote(.(counter)$calls <- .(counter)$calls + 1L),
    where = baseenv(), print = FALSE
  ))
  on.exit(suppressMessages(untrace("getNamespace", where = baseenv())))
  for (i in 1:3) throw_through_guard("value", "ok")
  expect_identical(counter$calls, 0L)
})

test_that("a base stop rebound to return makes the call return NULL, its stack balanced", {
  value <- expect_child_finished(in_child_with_helpers(function() {
    original <- get("stop", baseenv())
    unlockBinding("stop", baseenv())
    assign("stop", function(...) invisible(NULL), baseenv())
    # With base's sys.calls, and with a user's, which the guard calls itself.
    printed <- utils::capture.output(type = "message", {
      got <- lapply(c("std", "rcpp_call", "int", "long_name"), function(kind) throw_through_guard(kind))
      assign("sys.calls", function() base::sys.calls(), envir = globalenv())
      got <- c(got, lapply(c("std", "rcpp_call"), function(kind) throw_through_guard(kind)))
      rm("sys.calls", envir = globalenv())
    })
    assign("stop", original, baseenv())
    lockBinding("stop", baseenv())
    list(got = got, printed = printed, after = tryCatch(throw_through_guard("std", "after"),
      error = conditionMessage), runtime = fixture_runtime_state())
  }))
  expect_identical(value$got, rep(list(NULL), 6))
  expect_false(any(grepl("stack imbalance", value$printed, fixed = TRUE)))
  expect_identical(value$after, "after")
  expect_identical(value$runtime, clean_runtime)
})
