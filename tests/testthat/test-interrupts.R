# R delivers a pending interrupt at the end of a collection, wherever it
# allocates. An interrupt there, or a real one from outside, may not leave
# the C++ run time holding an exception, leak memory, repeat a draw or keep
# an object preserved. Each case runs in a child R process with a time
# limit, since the faults abort R or corrupt it.

test_that("an interrupt pending at any allocation of a guarded path leaves nothing behind", {
  # The body makes an interrupt pending as it ends, as a SIGINT arriving
  # then would, and asks for a collection at every allocation from the
  # k-th on: R delivers the interrupt at the k-th allocation of the guard's
  # own path, for every k up to the end of the path (the longest has fewer
  # than 80). Each body draws a uniform first, in the random-number scope,
  # which must be saved however the call ends. The torture ends as soon as
  # a condition is signalled.
  # On the debugging R, where a collection costs many times more, every
  # eighth allocation, and one sweep.
  debug_r <- identical(Sys.getenv("TARVELOCK_DEBUG_R"), "true")
  value <- expect_child_finished(in_child_with_helpers(function(debug_r) {
    # The R error comes through tarvelock::jump_safe: Rcpp::unwindProtect
    # allocates its token where an interrupt would jump through the body.
    # "text" is a body whose value is a C++ string, converted as it lives.
    # "warn" warns through tarvelock::warning(), which makes its token
    # where no interrupt can jump.
    kinds <- c("value", "text", "std", "rcpp_no_call", "rcpp_call", "int", "null_what",
      "unwind_safe", "interrupt", "long_name", "warn")
    message <- strrep("boom", 1024)
    sweep <- function() {
      stream_kept <- TRUE
      for (kind in kinds) for (k in seq(0, 80, by = if (debug_r) 8 else 1)) {
        arg <- if (kind == "unwind_safe") raise_r_side_error else message
        # R's generator is left in another state than `.Random.seed`, as
        # an assignment to it leaves it: only a scope that reads the seed
        # afresh draws from it.
        set.seed(k)
        before <- .Random.seed
        set.seed(k + 1000L)
        assign(".Random.seed", before, envir = globalenv())
        draws <- fixture_call("tarvelock_fixture_draws")
        steps <- paste0("draw+torture", k, "+pend+")
        # The interrupt made pending is the call's end, wherever R takes it.
        outcome <- tryCatch(
          withCallingHandlers(
            {
              if (kind == "text") {
                fixture_call("tarvelock_fixture_text", paste0(steps, "value"), arg)
              } else {
                throw_through_guard(paste0(steps, kind), arg)
              }
              "returned"
            },
            condition = function(cnd) gctorture(FALSE)
          ),
          error = function(e) "error", interrupt = function(e) "interrupt"
        )
        gctorture(FALSE)
        if (!identical(outcome, "interrupt")) return(list(kind = kind, k = k, outcome = outcome))
        made <- fixture_call("tarvelock_fixture_draws") - draws
        if (!identical(.Random.seed, seed_after(before, made))) stream_kept <- FALSE
        if (!identical(fixture_runtime_state(), clean_runtime)) {
          return(list(kind = kind, k = k, runtime = fixture_runtime_state()))
        }
      }
      list(stream_kept = stream_kept)
    }
    first <- sweep()
    heap <- settled_heap_in_use()
    second <- if (debug_r) first else sweep()
    list(first = first, second = second, heap_growth = settled_heap_in_use() - heap)
  }, list(debug_r = debug_r), timeout = 600))
  expect_identical(value$first, list(stream_kept = TRUE))
  expect_identical(value$second, list(stream_kept = TRUE))
  # A sweep is 810 calls with 4 kB messages or values: one of them kept
  # per sweep would already show.
  if (!is.na(value$heap_growth)) expect_lt(value$heap_growth, max_heap_growth)
})

test_that("an interrupt in a library's first call waits until Rcpp is loaded and base's functions are forced", {
  # The interrupt comes at the k-th allocation of the first call: in the
  # load of Rcpp's namespace (the first two collections there leave Rcpp's
  # library uninitialised for good, were it delivered), or while the guard
  # forces base's lazy functions (which R would leave marked as
  # interrupted). Each case is a fresh R, where that first call is still to
  # come; warnings are errors there, so that R's restart of an interrupted
  # promise would show.
  cases <- data.frame(rcpp_loaded = c(FALSE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE),
    k = c(1L, 2L, 14L, 60L, 150L, 300L, 490L))
  first_call <- function(path, rcpp_loaded, k) {
    if (rcpp_loaded) loadNamespace("Rcpp")
    dll <- dyn.load(path)
    throw <- getNativeSymbolInfo("tarvelock_fixture_throw", dll)
    interrupt_at <- getNativeSymbolInfo("tarvelock_fixture_interrupt_at", dll)
    call <- as.call(list(quote(.Call), throw, "draw+value", "first"))
    first <- tryCatch(.Call(interrupt_at, k, call), interrupt = function(cnd) "interrupt")
    gctorture(FALSE)
    options(warn = 2)
    list(
      first = first,
      # The interrupt comes before the body.
      draws = .Call(getNativeSymbolInfo("tarvelock_fixture_draws", dll)),
      next_call = tryCatch(.Call(throw, "rcpp_no_call", "then"), error = conditionMessage),
      stop = tryCatch(stop("plain"), error = conditionMessage)
    )
  }
  for (i in seq_len(nrow(cases))) {
    got <- expect_child_finished(in_child(first_call,
      list(path = fixture_path(), rcpp_loaded = cases$rcpp_loaded[[i]], k = cases$k[[i]])))
    expect_identical(got, list(first = "interrupt", draws = 0, next_call = "then", stop = "plain"),
      label = sprintf("the first call interrupted at allocation %d", cases$k[[i]]))
  }
})

test_that("an interrupt whose handler collects and resumes leaves an R error's jump as it was", {
  # The interrupt comes while C++ unwinds from the body's R error, so R
  # delivers it as the guard resumes that jump: its handler collects, makes
  # new objects where the freed ones were, and resumes, and the R error
  # goes on as itself, by Rcpp's unwind, a sentinel or jump_safe().
  value <- expect_child_finished(in_child_with_helpers(function() {
    resumed <- 0L
    run <- function(kind) {
      withCallingHandlers(
        tryCatch(throw_through_guard(paste0("pend_late+", kind), raise_r_side_error),
          error = function(e) c(class(e)[[1]], conditionMessage(e))),
        interrupt = function(cnd) {
          resumed <<- resumed + 1L
          gc()
          junk <- lapply(1:5000, function(i) c(i, i))
          invokeRestart("resume")
        }
      )
    }
    list(unwind = run("unwind"), sentinel = run("unwind_sentinel"), jump_safe = run("unwind_safe"),
      resumed = resumed)
  }))
  expected <- c("tarvelock_test_error", "raised in R")
  expect_identical(value, list(unwind = expected, sentinel = expected, jump_safe = expected, resumed = 3L))
})

test_that("jump_safe() stops the body with an interrupt that came as it made the Rcpp object, unless its caller holds interrupts", {
  # The interrupt is pending before the vector is made, as one that came
  # while Rcpp preserved it would be; the body draws once the vector exists.
  made <- function() throw_through_guard("pend+safe_vector_then_draw", quote(c(1, 2)))
  draws <- fixture_call("tarvelock_fixture_draws")
  stopped <- tryCatch(made(), interrupt = function(i) "interrupt")
  stopped_draws <- fixture_call("tarvelock_fixture_draws") - draws
  value <- NULL
  delivered <- tryCatch({
    value <- suspendInterrupts(made())
    Sys.sleep(0.01)
    "never delivered"
  }, interrupt = function(i) "interrupt")
  held_draws <- fixture_call("tarvelock_fixture_draws") - draws - stopped_draws
  expect_identical(list(stopped, stopped_draws), list("interrupt", 0))
  expect_identical(list(value, held_draws, delivered), list(c(1, 2), 1, "interrupt"))
  # The interrupt it throws is taken: a body that catches it has none
  # pending after.
  expect_identical(tryCatch(throw_through_guard("pend+safe_vector_caught", quote(c(1, 2))),
    interrupt = function(i) "interrupt"), FALSE)
})

test_that("an interrupt that comes as jump_safe() takes R's jump waits for Rcpp's unwind exception", {
  # Preserving the token collects; the interrupt pending then must not
  # jump from there, past the body's objects and the guard.
  got <- tryCatch(throw_through_guard("preserve_under_interrupt"), interrupt = function(i) "interrupt")
  gctorture(FALSE)
  expect_true(got)
})

test_that("an interrupt that comes as a body ends overtakes the call's value, condition or R error", {
  # A SIGINT between two allocations leaves the interrupt pending until R's
  # next check, which need not come before the guard hands R its value, its
  # condition or the body's R error: the caller would see those, and the
  # interrupt only later, wherever R next checks. After a collection, so
  # that none is due on the guard's path, every call must end in the
  # interrupt; one left pending would surface outside the tryCatch.
  kinds <- c("value", "std", "rcpp_call", "int", "long_name", "unwind", "unwind_safe")
  value <- expect_child_finished(in_child_with_helpers(function(kinds) {
    outcome <- function(kind) {
      arg <- if (startsWith(kind, "unwind")) raise_r_side_error else "boom"
      gc()
      tryCatch(
        {
          throw_through_guard(paste0("pend+", kind), arg)
          "value"
        },
        error = function(e) "error", interrupt = function(e) "interrupt"
      )
    }
    vapply(kinds, function(kind) paste(unique(replicate(20, outcome(kind))), collapse = " "), "")
  }, list(kinds = kinds)))
  expect_identical(value, stats::setNames(rep("interrupt", length(kinds)), kinds))
})

test_that("a storm of real interrupts into throwing and returning calls leaves nothing behind", {
  ready <- tempfile("storm_ready")
  calm <- tempfile("storm_calm")
  landed <- tempfile("storm_landed")
  child <- start_child(function(helpers, fixture, ready, calm, landed) {
    for (helper in helpers) sys.source(helper, globalenv())
    options(tarvelock.fixture = fixture)
    draws <- function() .Call(getNativeSymbolInfo("tarvelock_fixture_draws", fixture_dll()))
    kinds <- c("value", "std", "rcpp_no_call", "int", "unwind_safe")
    # Large enough that one message kept per interrupt would stand far out
    # of what R's own heap moves by over thousands of calls (megabytes).
    message <- strrep("boom", 2^14)
    # Interrupts are held everywhere but in the guarded call, so that each
    # lands in a call, or waits for the next, and the test's own
    # bookkeeping is never cut short.
    # Every 256 calls the storm says how many interrupts have landed, so
    # that a loaded machine storms for longer rather than test less. Once
    # `done()`, which the test makes true after its last signal, every
    # signal has reached R, as a pending interrupt at most: the last look
    # takes it, so that none is left to cut short the child's own code.
    run <- function(done, tell = function(n) NULL) {
      calls <- interrupted <- 0
      stream_kept <- TRUE
      counted <- function(e) interrupted <<- interrupted + 1
      suspendInterrupts({
        while (!done()) {
          kind <- kinds[[calls %% length(kinds) + 1]]
          before <- .Random.seed
          made <- draws()
          tryCatch(
            allowInterrupts(throw_through_guard(paste0("draw+", kind),
              if (kind == "unwind_safe") raise_r_side_error else message)),
            error = function(e) NULL, interrupt = counted
          )
          made <- draws() - made
          if (!identical(.Random.seed, seed_after(before, made))) stream_kept <- FALSE
          calls <- calls + 1
          if (calls %% 256 == 0) tell(interrupted)
        }
        tryCatch(allowInterrupts(throw_through_guard("check_interrupt", NULL)), interrupt = counted)
      })
      list(calls = calls, interrupted = interrupted, stream_kept = stream_kept)
    }
    set.seed(1)
    warm_up <- run(local({
      n <- 0
      function() (n <<- n + 1) > 2000
    }))
    heap <- settled_heap_in_use()
    cells <- gc(full = TRUE)[, 1]
    file.create(ready)
    storm <- run(function() file.exists(calm), function(n) writeLines(format(n), landed))
    heap_growth <- settled_heap_in_use() - heap
    after <- gc(full = TRUE)[, 1]
    list(storm = storm, heap_growth = heap_growth,
      cell_growth = after - cells, runtime = fixture_runtime_state())
  }, list(
    helpers = normalizePath(list.files(test_path(), "^helper-.*\\.R$", full.names = TRUE)),
    fixture = fixture_path(), ready = ready, calm = calm, landed = landed
  ))
  expect_true(wait_for(ready, 60))
  # Until 1,000 interrupts have landed, however long a loaded machine takes:
  # a count, not a clock. The bound on the signals sent ends a storm that
  # does not land them: on a loaded machine one in a hundred may land.
  wanted <- 1000
  so_far <- function() {
    n <- suppressWarnings(as.numeric(tryCatch(readLines(landed), error = function(e) "0")))
    if (length(n) == 1 && !is.na(n)) n else 0
  }
  signals <- 0
  while (child$process$is_alive() && signals < 200 * wanted &&
    (signals %% 100 != 0 || so_far() < wanted)) {
    tools::pskill(child$process$get_pid(), tools::SIGINT)
    signals <- signals + 1
    Sys.sleep(stats::runif(1, 0, 0.002))
  }
  file.create(calm)
  value <- expect_child_finished(finish_child(child, 60))
  skip_if(is.null(value))
  expect(value$storm$interrupted >= wanted, sprintf(
    "only %d of %d interrupts landed in the storm, after %d signals",
    value$storm$interrupted, wanted, signals
  ))
  expect_true(value$storm$stream_kept)
  expect_identical(value$runtime, clean_runtime)
  # Half of a 64 kB message per interrupt: at least 16 MB, far above R's
  # own noise.
  if (!is.na(value$heap_growth)) expect_lt(value$heap_growth, value$storm$interrupted * 2^15)
  expect_lt(value$cell_growth[["Ncells"]], 10 * max_cell_growth)
})
