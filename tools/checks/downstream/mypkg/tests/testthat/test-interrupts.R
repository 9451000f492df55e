test_that("interrupts at any moment of an allocating loop leak nothing and keep R's stream", {
  skip_on_os("windows")
  n <- 60
  # 1,000 calls, each sent a SIGINT; R's cells and the heap are read after
  # 200 of them, which warm the child up, then after 600 and 1,000.
  calls <- interrupt_calls(n = n, size = 2^18, marks = c(200, 600, 1000))

  # Most signals landed inside the loop, between its first and last draw.
  expect_gt(mean(calls$interrupted & calls$drawn > 0 & calls$drawn < n), 0.5)
  # Every call, interrupted or not, left the seed that its own draws lead
  # to, so that no draw repeats.
  expect_identical(which(!calls$kept), integer())
  expect_identical(calls$held, c(handled = 0L, in_flight = 0L))
  # 400 interrupts a window: a vector or a token left preserved by each
  # interrupt that jumps through the loop would show as hundreds of cells,
  # and an exception object left by each as kilobytes.
  usage <- calls$usage
  growth <- pmin(usage[["600"]] - usage[["200"]], usage[["1000"]] - usage[["600"]])
  expect_lt(growth[["Ncells"]], 50)
  expect_lt(growth[["Vcells"]], 400)
  if (!is.na(growth[["heap"]])) expect_lt(growth[["heap"]], 16 * 1024)
})
