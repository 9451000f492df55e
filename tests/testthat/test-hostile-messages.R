# Messages the builders must carry through untouched: large enough to
# overflow any fixed buffer, bytes that are not valid in the native encoding,
# and nothing at all.
hostile_messages <- list(
  one_megabyte = strrep("x", 2^20),
  invalid_bytes = "caf\xe9 \xff\xfe",
  empty = ""
)

test_that("hostile messages reach R in full, exactly as thrown", {
  for (name in names(hostile_messages)) {
    thrown <- hostile_messages[[name]]
    for (kind in c("std", "rcpp_no_call", "rcpp_call")) {
      cnd <- tryCatch(throw_through_guard(kind, thrown), error = identity)
      expect_s3_class(cnd, "C++Error")
      expect_identical(
        charToRaw(conditionMessage(cnd)), charToRaw(thrown),
        label = paste(name, "through", kind)
      )
    }
  }
})

test_that("hostile messages leave nothing preserved or allocated", {
  expect_flat_memory(memory_growth(function(n) {
    for (i in seq_len(n)) {
      for (thrown in hostile_messages) {
        tryCatch(throw_through_guard("std", thrown), error = function(e) NULL)
      }
    }
  }, 250, heap_in_use = fixture_heap_in_use))
})
