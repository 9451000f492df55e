# R jumps by itself wherever it allocates: a pending interrupt is delivered
# at the end of a collection, and memory, the protect stack or a
# `.Random.seed` that cannot be written raise R errors. None of these may
# leave the C++ run time holding an exception, leak memory, repeat a draw
# or leave one of Rcpp's caches half made. Each case runs in a child R
# process with a time limit, since the faults abort R or corrupt it.

test_that("a cold library entered with few free protect slots never half-makes a cache", {
  # Each copy of the fixture is a library of its own, whose guard and
  # whose caches of Rcpp's routines are still to be made. Its calls come
  # from C with 0 to 30 slots free: cold, in one scope choice and then in
  # the other; or after a first call in the other scope choice that had
  # room, which prepared the guard but left the scope's own cache to be
  # made. Ordinary calls must then behave, where a cache left half made
  # aborts R.
  value <- expect_child_finished(in_child_with_helpers(function() {
    outcome <- function(expr) {
      tryCatch(expr, error = function(e) paste(class(e)[[1]], conditionMessage(e)))
    }
    cases <- expand.grid(free = 0:30, first_scoped = c(TRUE, FALSE), warm = c(FALSE, TRUE))
    cases$outcomes <- lapply(seq_len(nrow(cases)), function(i) {
      copy <- tempfile("cold", fileext = .Platform$dynlib.ext)
      file.copy(fixture_path(), copy)
      dll <- dyn.load(copy)
      at <- function(name) getNativeSymbolInfo(name, dll)
      call_with <- function(free, scoped, kind = "rcpp_call") {
        outcome(.Call(at("tarvelock_fixture_with_free_slots"), free, scoped, kind, "cold"))
      }
      scoped <- cases$first_scoped[[i]]
      first <- if (cases$warm[[i]]) call_with(1000L, !scoped, "value") else call_with(cases$free[[i]], scoped)
      list(
        first = first,
        second = call_with(cases$free[[i]], !scoped),
        vector = outcome(.Call(at("tarvelock_fixture_owning"), "value", 10)),
        rcpp = outcome(.Call(at("tarvelock_fixture_throw"), "rcpp_call", "later")),
        unscoped = outcome(.Call(at("tarvelock_fixture_unscoped"), "std", "later"))
      )
    })
    cases
  }, timeout = 300))
  outcomes <- value$outcomes
  overflow <- "protectStackOverflowError protect(): protection stack overflow"
  got <- unlist(lapply(outcomes[!value$warm], `[[`, "first"))
  expect_true(all(got %in% c("Rcpp::exception cold", overflow)), label = paste(unique(got), collapse = " | "))
  expect_identical(unique(unlist(lapply(outcomes[value$warm], `[[`, "first"))), "cold")
  got <- unlist(lapply(outcomes, `[[`, "second"))
  expect_true(all(got %in% c("Rcpp::exception cold", overflow)), label = paste(unique(got), collapse = " | "))
  # Few slots must not always fail, or the test shows nothing; and once a
  # number of free slots is enough, every larger one is.
  expect_true(any(got == "Rcpp::exception cold") && any(got == overflow))
  # The guard takes all the room its preparation needs first, so a cold
  # library's first call with so few slots ends there.
  expect_identical(unique(unlist(lapply(outcomes[!value$warm], `[[`, "first"))), overflow)
  for (case in split(seq_len(nrow(value)), value[c("first_scoped", "warm")])[c("TRUE.TRUE", "FALSE.TRUE")]) {
    enough <- vapply(outcomes[case], `[[`, "", "second") != overflow
    expect_true(all(enough[seq(which(enough)[[1]], length(enough))]))
  }
  expect_identical(unique(lapply(outcomes, `[[`, "vector")), list(1L))
  expect_identical(unique(unlist(lapply(outcomes, `[[`, "rcpp"))), "Rcpp::exception later")
  expect_identical(unique(unlist(lapply(outcomes, `[[`, "unscoped"))), "tarvelock_fixture::fixture_error later")
})

test_that("a call that returns needs one free protect slot, two in the scope", {
  # The guard's mark takes one slot below the caller's level, and the
  # scope's seed one more while R writes it; with one fewer the call ends
  # in R's overflow error, and the next call with room behaves.
  throw_through_guard("value", "warm")
  outcome <- function(free, scoped) {
    tryCatch(fixture_call("tarvelock_fixture_with_free_slots", free, scoped, "value", "ok"),
      error = function(e) class(e)[[1]])
  }
  cases <- expand.grid(free = 0:3, scoped = c(FALSE, TRUE))
  got <- mapply(outcome, cases$free, cases$scoped)
  needs <- ifelse(cases$scoped, 2L, 1L)
  expect_identical(unname(got), ifelse(cases$free >= needs, "ok", "protectStackOverflowError"))
  expect_identical(throw_through_guard("value", "after"), "after")
})

test_that("a protect stack that fills up on the error path leaves nothing behind, and base R as it was", {
  # With few slots left by its caller, R's overflow error comes in a catch
  # handler: while Rcpp copies an Rcpp::exception's stack trace, while the
  # condition is built, or while R first loads one of base's functions that
  # the path calls. A longjmp out of the handler would leave the C++ run
  # time counting the exception as handled; one out of Rcpp's copy, its
  # vectors preserved for good; and a function of base's whose loading was
  # cut short twice stays marked as under evaluation, and base R fails on
  # it from then on. R must see its own error or the body's condition, and
  # nothing may stay behind.
  value <- expect_child_finished(in_child_with_helpers(function() {
    kinds <- c("rcpp_call", "rcpp_no_call", "std", "int")
    cases <- expand.grid(free = 1:40, scoped = c(FALSE, TRUE), kind = kinds, stringsAsFactors = FALSE)
    throw_through_guard("value", "warm")
    symbol <- getNativeSymbolInfo("tarvelock_fixture_with_free_slots", fixture_dll())
    call_with <- function(free, scoped, kind) {
      tryCatch(.Call(symbol, free, scoped, kind, "boom"),
        error = function(e) paste(class(e)[[1]], conditionMessage(e)))
    }
    cases$outcome <- cases$runtime <- ""
    for (i in seq_len(nrow(cases))) {
      cases$outcome[[i]] <- call_with(cases$free[[i]], cases$scoped[[i]], cases$kind[[i]])
      cases$runtime[[i]] <- paste(fixture_runtime_state(), collapse = " ")
    }
    roomy <- vapply(kinds, function(kind) call_with(1000L, TRUE, kind), "")
    # Rcpp's copy comes first on the Rcpp::exception paths.
    growth <- memory_growth(function(n) {
      for (j in seq_len(n)) call_with((j - 1L) %% 40L + 1L, j %% 2L == 0L, "rcpp_no_call")
    }, 2400L)
    from_frame <- function() sys.calls()
    stuck <- Filter(function(name) {
      inherits(tryCatch(get(name, baseenv()), error = identity), "error")
    }, ls(baseenv(), all.names = TRUE))
    base_after <- list(
      stuck = stuck,
      sys_calls = length(from_frame()) >= 1L,
      caught = tryCatch(stop("caught"), error = conditionMessage),
      tried = class(try(stop("tried"), silent = TRUE)),
      thrown = vapply(kinds, function(kind) call_with(1000L, FALSE, kind), "")
    )
    list(cases = cases, roomy = roomy, growth = growth, base_after = base_after)
  }, timeout = 300))
  cases <- value$cases
  overflow <- "protectStackOverflowError protect(): protection stack overflow"
  expected <- value$roomy[cases$kind]
  odd <- cases[cases$outcome != overflow & cases$outcome != expected, ]
  expect_identical(nrow(odd), 0L, label = paste("cases with another outcome, from:",
    paste(odd[1, c("free", "scoped", "kind", "outcome")], collapse = " ")))
  # Once a number of free slots is enough, every larger one is; and the
  # cases reach past the largest that is not. With R 4.2.2 and Rcpp 1.1.2,
  # the least that is enough is what the authors' guide states: 24 for an
  # exception's condition, 38 for the unknown-reason error.
  stated <- getRversion() == "4.2.2" && utils::packageVersion("Rcpp") == "1.1.2"
  for (case in split(seq_len(nrow(cases)), cases[c("scoped", "kind")])) {
    enough <- cases$outcome[case] != overflow
    group <- paste(cases[case[[1]], c("scoped", "kind")], collapse = " ")
    expect_true(any(enough) && any(!enough), label = group)
    expect_true(all(enough[seq(which(enough)[[1]], length(enough))]))
    if (stated) {
      least <- cases$free[case][which(enough)[[1]]]
      expect_identical(least, if (cases$kind[case[[1]]] == "int") 38L else 24L, label = group)
    }
  }
  # Once an exception is left handled it stays so: the first case names
  # the path.
  dirty <- cases[cases$runtime != "0 0", ]
  expect_identical(nrow(dirty), 0L, label = paste(
    "cases that left the run time holding an exception, from:",
    paste(dirty[1, c("free", "scoped", "kind")], collapse = " ")
  ))
  expect_lt(value$growth[["Ncells"]], max_cell_growth)
  expect_lt(value$growth[["Vcells"]], max_cell_growth)
  expect_identical(value$base_after[c("stuck", "sys_calls", "caught", "tried")],
    list(stuck = character(0), sys_calls = TRUE, caught = "caught", tried = "try-error"))
  expect_identical(value$base_after$thrown, value$roomy)
})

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
    kinds <- c("value", "text", "std", "rcpp_no_call", "rcpp_call", "int", "null_what",
      "unwind_safe", "interrupt", "long_name")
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

test_that("an interrupt pending while an Rcpp::exception's stack trace is copied keeps nothing preserved", {
  # Every Rcpp::exception records a C++ stack trace, with or without its
  # call, and Rcpp copies it into Rcpp vectors, each preserved until its
  # destructor runs: an interrupt delivered at a collection there would jump
  # past the destructors, and R would keep each call's copy for good. The
  # copy comes within the first dozen allocations of the guard's path, so
  # the interrupt is made pending as the body ends with a collection at
  # every allocation from the k-th on, for each k up to well past the copy,
  # over and over. The sweep above lands there a few times in all and
  # measures the C heap only, where a copy is under a kilobyte; here R's
  # cells say what R still holds.
  # On the debugging R a collection costs some 60 times more, and this
  # would take minutes for a leak that Debian's R shows the same; the sweep
  # above takes the collections there.
  skip_if(identical(Sys.getenv("TARVELOCK_DEBUG_R"), "true"), "leak growth is measured on Debian's R")
  value <- expect_child_finished(in_child_with_helpers(function() {
    landings <- 0:30
    cases <- expand.grid(
      routine = c("tarvelock_fixture_throw", "tarvelock_fixture_unscoped"),
      kind = c("rcpp_call", "rcpp_no_call"), stringsAsFactors = FALSE
    )
    cases$growth <- lapply(seq_len(nrow(cases)), function(i) {
      interrupted <- function(k) {
        steps <- paste0("torture", k, "+pend+", cases$kind[[i]])
        tryCatch(
          withCallingHandlers(fixture_call(cases$routine[[i]], steps, "boom"),
            condition = function(cnd) gctorture(FALSE)
          ),
          error = function(e) NULL, interrupt = function(e) NULL
        )
        gctorture(FALSE)
      }
      # Windows of three sweeps.
      memory_growth(function(n) {
        for (j in seq_len(n)) interrupted(landings[[(j - 1L) %% length(landings) + 1L]])
      }, 3L * length(landings))
    })
    list(cases = cases, runtime = fixture_runtime_state())
  }, timeout = 300))
  # A copy is some 100 Vcells, and a sweep lands in it several times.
  for (i in seq_len(nrow(value$cases))) {
    growth <- value$cases$growth[[i]]
    label <- paste(value$cases$routine[[i]], value$cases$kind[[i]])
    expect_lt(growth[["Vcells"]], max_cell_growth, label = label)
    expect_lt(growth[["Ncells"]], max_cell_growth, label = label)
  }
  expect_identical(value$runtime, clean_runtime)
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
    # that a loaded machine storms for longer rather than test less.
    run <- function(done, tell = function(n) NULL) {
      calls <- interrupted <- 0
      stream_kept <- TRUE
      suspendInterrupts(while (!done()) {
        kind <- kinds[[calls %% length(kinds) + 1]]
        before <- .Random.seed
        made <- draws()
        tryCatch(
          allowInterrupts(throw_through_guard(paste0("draw+", kind),
            if (kind == "unwind_safe") raise_r_side_error else message)),
          error = function(e) NULL,
          interrupt = function(e) interrupted <<- interrupted + 1
        )
        made <- draws() - made
        if (!identical(.Random.seed, seed_after(before, made))) stream_kept <- FALSE
        calls <- calls + 1
        if (calls %% 256 == 0) tell(interrupted)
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
  # Five seconds at least, and until 2,000 interrupts have landed, or two
  # minutes.
  started <- Sys.time()
  so_far <- function() {
    n <- suppressWarnings(as.numeric(tryCatch(readLines(landed), error = function(e) "0")))
    if (length(n) == 1 && !is.na(n)) n else 0
  }
  signals <- 0
  repeat {
    elapsed <- difftime(Sys.time(), started, units = "secs")
    if (!child$process$is_alive() || elapsed > 120) break
    if (elapsed > 5 && signals %% 100 == 0 && so_far() >= 2000) break
    tools::pskill(child$process$get_pid(), tools::SIGINT)
    signals <- signals + 1
    Sys.sleep(stats::runif(1, 0, 0.002))
  }
  # The last signal may still wait in the child: a call or two more takes it.
  Sys.sleep(0.2)
  file.create(calm)
  value <- expect_child_finished(finish_child(child, 60))
  # The storm stops at 2,000; on a heavily loaded machine fewer land in its
  # two minutes, and hundreds are enough for what follows to mean something.
  expect_gte(value$storm$interrupted, 500)
  expect_true(value$storm$stream_kept)
  expect_identical(value$runtime, clean_runtime)
  # Half of a 64 kB message per interrupt: at least 16 MB, far above R's
  # own noise.
  if (!is.na(value$heap_growth)) expect_lt(value$heap_growth, value$storm$interrupted * 2^15)
  expect_lt(value$cell_growth[["Ncells"]], 10 * max_cell_growth)
})

test_that("R's errors for memory and for the seed leave nothing behind", {
  value <- expect_child_finished(in_child_with_helpers(function() {
    heap_growth <- function(expr) {
      before <- settled_heap_in_use()
      force(expr)
      settled_heap_in_use() - before
    }
    message_of <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
    # Loads Rcpp and the fixture before anything is measured.
    throw_through_guard("value", 1)
    # R cannot make a string of the message: the builder must not have
    # copied it first.
    limited <- local({
      old <- mem.maxVSize()
      mem.maxVSize(ceiling(sum(gc()[, 2]) + 100))
      on.exit(mem.maxVSize(old))
      messages <- character(0)
      growth <- heap_growth(for (i in 1:5) {
        messages[[i]] <- message_of(throw_through_guard("sized", 200 * 2^20))
      })
      list(messages = unique(messages), growth = growth)
    })
    # `.Random.seed` refuses to be written as the scope ends: locked, or an
    # active binding whose function raises an error.
    refusing <- list(
      locked = function() lockBinding(".Random.seed", globalenv()),
      active = function() {
        seed <- .Random.seed
        rm(".Random.seed", envir = globalenv())
        makeActiveBinding(".Random.seed", function(value) {
          if (!missing(value)) stop("refused")
          seed
        }, globalenv())
      }
    )
    vcells <- function() gc(full = TRUE)["Vcells", "used"]
    seed_cases <- lapply(refusing, function(refuse) {
      set.seed(1)
      before <- vcells()
      refuse()
      messages <- character(0)
      growth <- heap_growth(for (i in 1:20) {
        messages[[i]] <- message_of(throw_through_guard("draw+std", strrep("x", 2^20)))
        messages[[20 + i]] <- message_of(throw_through_guard("value", numeric(2^20)))
      })
      unlockBinding(".Random.seed", globalenv())
      rm(".Random.seed", envir = globalenv())
      list(messages = unique(messages), growth = growth, runtime = fixture_runtime_state(),
        cell_growth = vcells() - before)
    })
    list(limited = limited, seed = seed_cases, runtime = fixture_runtime_state())
  }, timeout = 300))
  expect_match(value$limited$messages, "cannot allocate|vector memory")
  expect_lt(value$limited$growth, 2^20)
  for (case in names(value$seed)) {
    seed <- value$seed[[case]]
    expect_match(seed$messages, if (case == "locked") "locked binding" else "refused", label = case)
    expect_lt(seed$growth, 2^20, label = case)
    # 20 vectors of 8 MB kept would be 20 million Vcells.
    expect_lt(seed$cell_growth, 2^20, label = case)
    expect_identical(seed$runtime, clean_runtime, label = case)
  }
  expect_identical(value$runtime, clean_runtime)
})

test_that("a body that breaks its contract gets an R error, never a crash", {
  value <- expect_child_finished(in_child_with_helpers(function() {
    message_of <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
    # No C++ memory left at all: the unknown-reason error's own string
    # cannot be made. R itself then fails wherever it needs memory, such as
    # to lazy-load a function, so the functions that take the error are
    # loaded first, and only this one path is taken there.
    # An exception made before the heap ran out and thrown after it, on the
    # unscoped path, where R does not collect (and so free memory) before the
    # guard copies the class name: then that copy fails, and so does the
    # unknown reason's own string.
    message_of(throw_through_guard("int"))
    message_of(fixture_call("tarvelock_fixture_unscoped", "std", "warm"))
    if (fixture_call("tarvelock_fixture_sanitized")) {
      exhausted <- list()
      held <- NA
    } else {
      exhausted <- list(message_of(throw_through_guard("exhaust+int")))
      held <- fixture_call("tarvelock_fixture_release_heap")
      exhausted[[2]] <- message_of(fixture_call("tarvelock_fixture_unscoped", "std_into_no_heap", "lost"))
      held <- c(held, fixture_call("tarvelock_fixture_release_heap"))
    }
    heap <- settled_heap_in_use()
    broken <- list(
      null_what = unique(vapply(1:200, function(i) message_of(throw_through_guard("null_what")), "")),
      unprotect = unique(vapply(1:200, function(i) {
        message_of(throw_through_guard("unprotect+std", strrep("boom", 1024)))
      }, ""))
    )
    # The drop of the body's protections fails, and the scope must still be
    # left, writing the seed. When writing the seed fails too, the jump that
    # goes on is the first error's: here each error's handler takes a
    # restart of its own.
    set.seed(1)
    before <- .Random.seed
    drawn <- message_of(throw_through_guard("draw+unprotect+std"))
    stream_kept <- identical(.Random.seed, seed_after(before, 1))
    lockBinding(".Random.seed", globalenv())
    both <- withRestarts(
      withCallingHandlers(throw_through_guard("draw+unprotect+std"), error = function(e) {
        invokeRestart(if (startsWith(conditionMessage(e), "R_Reprotect")) "drop" else "seed")
      }),
      drop = function() "drop", seed = function() "seed"
    )
    unlockBinding(".Random.seed", globalenv())
    broken$scoped <- list(drawn = drawn, stream_kept = stream_kept, both = both)
    list(exhausted = exhausted, held = held, broken = broken, heap_growth = settled_heap_in_use() - heap,
      runtime = fixture_runtime_state(), after = message_of(throw_through_guard("std", "after")))
  }, timeout = 300))
  # Not under the address sanitizer, whose own heap the cap makes it abort.
  if (!anyNA(value$held)) expect_true(all(value$held > 0))
  for (got in value$exhausted) {
    expect_true(got == "c++ exception (unknown reason)" || grepl("^cannot allocate", got), label = got)
  }
  expect_identical(value$broken$null_what, "c++ exception (unknown reason)")
  reprotect <- "^R_Reprotect: only [0-9]+ protected items, can.t reprotect index [0-9]+$"
  expect_true(all(grepl(reprotect, value$broken$unprotect)), label = paste(value$broken$unprotect, collapse = " | "))
  expect_match(value$broken$scoped$drawn, reprotect)
  expect_true(value$broken$scoped$stream_kept)
  expect_identical(value$broken$scoped$both, "drop")
  if (!is.na(value$heap_growth)) expect_lt(value$heap_growth, max_heap_growth)
  expect_identical(value$runtime, clean_runtime)
  expect_identical(value$after, "after")
})

test_that("a library's first call needs 500 free protect slots, and one fewer is R's overflow error", {
  # The room that the guide promises an author's caller, exactly: each case
  # is a cold copy of the library, scoped or not, whose first call comes
  # from C with that many slots free; after a first call that failed, a
  # call with room must work.
  value <- expect_child_finished(in_child_with_helpers(function() {
    cases <- expand.grid(free = c(499L, 500L), scoped = c(FALSE, TRUE))
    cases$first <- cases$then <- NA_character_
    for (i in seq_len(nrow(cases))) {
      copy <- tempfile("cold", fileext = .Platform$dynlib.ext)
      file.copy(fixture_path(), copy)
      symbol <- getNativeSymbolInfo("tarvelock_fixture_with_free_slots", dyn.load(copy))
      call_with <- function(free) {
        tryCatch(.Call(symbol, free, cases$scoped[[i]], "value", "ok"), error = function(e) class(e)[[1]])
      }
      cases$first[[i]] <- call_with(cases$free[[i]])
      cases$then[[i]] <- call_with(1000L)
    }
    cases
  }))
  expect_identical(value$first, ifelse(value$free == 500L, "ok", "protectStackOverflowError"))
  expect_identical(value$then, rep("ok", nrow(value)))
})

test_that("a library whose first calls fail for want of protect slots leaves base R as it was", {
  # The first call loads Rcpp's namespace and some of base's functions. R
  # marks a function whose loading an overflow cut short, and leaves it
  # marked as under evaluation for good when a second overflow cuts short
  # its restart; so the guard takes all the room its preparation needs
  # before it loads anything. Each number of free slots is tried many times,
  # from none up to the first that is enough, in a process that has not
  # loaded Rcpp; every function of base must still load after.
  value <- expect_child_finished(in_child(function(path) {
    dll <- dyn.load(path)
    symbol <- getNativeSymbolInfo("tarvelock_fixture_with_free_slots", dll)
    call_with <- function(free) {
      tryCatch(.Call(symbol, free, FALSE, "value", "ok"), error = function(e) class(e)[[1]])
    }
    tried <- 0L
    for (free in c(0:40, seq(50L, 1000L, by = 50L))) {
      for (i in 1:20) got <- call_with(free)
      tried <- tried + 1L
      if (!identical(got, "protectStackOverflowError")) break
    }
    stuck <- Filter(function(name) {
      inherits(tryCatch(get(name, baseenv()), error = identity), "error")
    }, ls(baseenv(), all.names = TRUE))
    list(got = got, tried = tried, stuck = stuck,
      after = tryCatch(.Call(symbol, 1000L, FALSE, "std", "after"), error = conditionMessage))
  }, list(path = fixture_path()), timeout = 300))
  expect_identical(value$got, "ok")
  expect_gt(value$tried, 10L)
  expect_identical(value$stuck, character(0))
  expect_identical(value$after, "after")
})
