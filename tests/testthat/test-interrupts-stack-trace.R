# Rcpp copies an Rcpp::exception's stack trace into R vectors that it holds
# preserved, and R may deliver a pending interrupt at any collection of that
# copy. Each case runs in a child R process with a time limit, since the
# faults abort R or corrupt it.

test_that("an interrupt pending while an Rcpp::exception's stack trace is copied keeps nothing preserved", {
  # Every Rcpp::exception records a C++ stack trace, with or without its
  # call, and Rcpp copies it into Rcpp vectors, each preserved until its
  # destructor runs: an interrupt delivered at a collection there would jump
  # past the destructors, and R would keep each call's copy for good. The
  # copy comes within the first dozen allocations of the guard's path, so
  # the interrupt is made pending as the body ends with a collection at
  # every allocation from the k-th on, for each k up to well past the copy,
  # over and over. test-interrupts.R's sweep of every allocation lands
  # there a few times in all and
  # measures the C heap only, where a copy is under a kilobyte; here R's
  # cells say what R still holds.
  # On the debugging R a collection costs some 60 times more, and this
  # would take minutes for a leak that Debian's R shows the same; that
  # sweep takes the collections there.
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
