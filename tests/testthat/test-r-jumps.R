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

test_that("a call needs nine free protect slots, and with fewer ends before its body starts", {
  # The guard's mark takes one slot below the caller's level, and a call
  # makes sure of eight more, for what the body's jump-safe forms, the
  # value's conversion and the seed's writing take; with fewer the call
  # ends in R's overflow error before the body draws, and the next call
  # with room behaves. With room, no jump-safe form overflows but the
  # warning, whose handlers are R code, run under its protection, which
  # takes what it takes: its overflow is then the call's R error.
  throw_through_guard("value", "warm")
  bodies <- list(
    value = list(kind = "value", arg = "ok", value = "ok"),
    jump_safe_object = list(kind = "safe_vector", arg = quote(c(1, 2)), value = c(1, 2)),
    warning = list(kind = "warn", arg = "careful", value = "after the warning", until = 12)
  )
  outcome <- function(free, scoped, body) {
    draws <- fixture_call("tarvelock_fixture_draws")
    got <- tryCatch(
      suppressWarnings(fixture_call("tarvelock_fixture_with_free_slots", free, scoped,
        paste0("draw+", body$kind), body$arg)),
      error = function(e) class(e)[[1]]
    )
    list(value = got, draws = fixture_call("tarvelock_fixture_draws") - draws)
  }
  for (name in names(bodies)) {
    cases <- expand.grid(free = 0:12, scoped = c(FALSE, TRUE))
    got <- Map(outcome, cases$free, cases$scoped, list(bodies[[name]]))
    ran <- cases$free >= 9
    returned <- cases$free > max(8, bodies[[name]]$until)
    expected <- Map(function(ran, returned) {
      list(value = if (returned) bodies[[name]]$value else "protectStackOverflowError", draws = as.numeric(ran))
    }, ran, returned)
    expect_identical(got, expected, label = name)
  }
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

test_that("R code that the seed's writing runs leaves a body's R error as it was", {
  # An active binding on `.Random.seed` runs user code as the scope writes
  # the seed, after a body's R error has unwound the body and before the
  # guard resumes the error's jump: the token that carries the jump must
  # stay protected through it, however much that code makes and collects.
  value <- expect_child_finished(in_child_with_helpers(function() {
    throw_through_guard("value", "warm")
    stored <- .Random.seed
    rm(".Random.seed", envir = globalenv())
    makeActiveBinding(".Random.seed", function(seed) {
      if (missing(seed)) return(stored)
      gc()
      # Makes new objects where the freed ones were.
      junk <- lapply(1:5000, function(i) list(i, as.character(i)))
      stored <<- seed
    }, globalenv())
    kinds <- c("unwind", "unwind_sentinel", "unwind_safe")
    vapply(kinds, function(kind) {
      tryCatch(throw_through_guard(paste0("draw+", kind), raise_r_side_error),
        error = function(e) paste(class(e)[[1]], conditionMessage(e)))
    }, "")
  }))
  expect_identical(unname(value), rep("tarvelock_test_error raised in R", 3))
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
