cpp_error <- function(name) c(name, "C++Error", "error", "condition")

test_that("each routine returns its value for good input", {
  expect_identical(checked_mean(c(1, 2, 3)), 2)
  expect_identical(greeting("world"), "hello, world")
  expect_identical(apply_twice(function(v) v * 2, 1), 4)
  expect_identical(wait_for_interrupt(0.01), "done")
  expect_identical(count_na(c(1, NA, 3, NaN)), 2L)
  expect_identical(vector_length(list(1, "a", NULL)), 3)
})

# Bad input, and the condition R sees for it.
bad_input <- list(
  list(call = quote(checked_mean(numeric())), class = cpp_error("std::invalid_argument"), message = "no values"),
  list(call = quote(checked_mean("a")), class = cpp_error("Rcpp::not_compatible")),
  list(call = quote(greeting("")), class = cpp_error("std::invalid_argument"), message = "the name is empty"),
  list(call = quote(greeting(c("a", "b"))), class = cpp_error("Rcpp::not_compatible")),
  list(call = quote(greeting(1)), class = cpp_error("Rcpp::not_compatible")),
  list(call = quote(draw_uniforms(-1)), class = cpp_error("std::invalid_argument"), message = "n is negative"),
  list(call = quote(draw_in_blocks(1.5, 1)), class = cpp_error("std::invalid_argument"), message = "n is not a whole number >= 0"),
  list(call = quote(draw_in_blocks(2, 0L)), class = cpp_error("std::invalid_argument"), message = "size is not a whole number >= 1"),
  list(call = quote(draw_in_blocks("2", 1)), class = cpp_error("std::invalid_argument"), message = "n is not a whole number >= 0"),
  list(call = quote(count_na(list())), class = cpp_error("Rcpp::not_compatible"))
)

test_that("bad input gives a condition of the exception's C++ class", {
  for (case in bad_input) {
    cnd <- tryCatch(eval(case$call), error = identity)
    expect_identical(class(cnd), case$class, label = deparse(case$call))
    if (!is.null(case$message)) {
      expect_identical(conditionMessage(cnd), case$message, label = deparse(case$call))
    }
  }
})

test_that("an R error in a callback reaches R as itself", {
  mine <- structure(class = c("mine", "error", "condition"), list(message = "from the callback", call = NULL))
  cnd <- tryCatch(apply_twice(function(v) stop(mine), 1), error = identity)
  expect_identical(cnd, mine)
})

test_that("an interrupt stops a polling routine, and R carries on", {
  skip_on_os("windows")
  # A shell in the background sends R a real SIGINT once the routine polls.
  system2("sh", c("-c", shQuote(sprintf("sleep 0.5; kill -INT %d", Sys.getpid()))),
    wait = FALSE
  )
  outcome <- tryCatch(wait_for_interrupt(20), interrupt = function(e) "interrupted")
  expect_identical(outcome, "interrupted")
  expect_identical(checked_mean(1), 1)
})

test_that("draws continue R's stream; the routine without the scope touches no seed", {
  set.seed(1)
  expected <- runif(3)
  set.seed(1)
  expect_identical(draw_uniforms(2), expected[1:2])
  expect_identical(runif(1), expected[[3]])
  expect_warning(expect_identical(draw_uniforms(0), numeric()), "no draws asked for")
  set.seed(1)
  drawn <- draws_made()
  expect_identical(draw_in_blocks(2L, 10), expected[1:2])
  expect_identical(runif(1), expected[[3]])
  expect_identical(draws_made() - drawn, 2)

  rm(".Random.seed", envir = globalenv())
  count_na(c(1, NA))
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

# Resident memory in bytes, where the system says.
resident <- function() {
  if (!file.exists("/proc/self/statm")) return(NA_real_)
  as.numeric(strsplit(readLines("/proc/self/statm"), " ")[[1]][[2]]) * 4096
}

test_that("thousands of failing calls leave R's cells and the heap where they were", {
  fail_all <- compiler::cmpfun(function(n) {
    for (i in seq_len(n)) {
      for (case in bad_input) tryCatch(eval(case$call), error = function(e) NULL)
      tryCatch(apply_twice(function(v) stop("no"), 1), error = function(e) NULL)
    }
  })
  fail_all(100)
  in_use <- function() c(gc(full = TRUE)[, 1], resident = resident())
  start <- in_use()
  fail_all(1000)
  middle <- in_use()
  fail_all(1000)
  growth <- pmin(middle - start, in_use() - middle)
  expect_lt(growth[["Ncells"]], 1000)
  expect_lt(growth[["Vcells"]], 1000)
  # 8,000 failing calls a window: a leak of a string or a vector a call
  # would show as megabytes.
  if (!is.na(growth[["resident"]])) expect_lt(growth[["resident"]], 4 * 1024^2)
})
