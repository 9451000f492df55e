# Rcpp's inline code caches the address of each of its shared routines in a
# function-local static of the library that uses it, and fills the cache
# with R_GetCCallable, which can raise an R error. The guard fills every
# such cache of its library before any body runs (prepare.h); a cache left
# for a body to fill is a static whose initialiser R can longjmp out of,
# and the next call through it aborts R. So the guard's table must name
# every routine that the installed Rcpp looks up, and fill_rcpp_caches()
# must call each of them: a new Rcpp routine, or a line dropped, would
# reopen that abort without any other test noticing.

# Rcpp's routines that the guard must not call ahead of a body.
excluded_routines <- c(
  # Calling either resets Rcpp's list of preserved objects.
  "Rcpp_precious_init", "Rcpp_precious_teardown",
  # Only Rcpp's own generated wrappers reach it.
  "reset_current_error",
  # R raises an error on every call ("not safe to return vector pointer").
  "get_vector_ptr"
)

# C++ text without its comments, so that a routine named in a comment (Rcpp
# keeps one commented out) counts for nothing. String and character literals
# are matched first and kept, so that a "//" inside one starts no comment.
strip_cpp_comments <- function(text) {
  literal <- "(\"(?:[^\"\\\\\\n]|\\\\.)*\"|'(?:[^'\\\\\\n]|\\\\.)*')"
  gsub(paste0(literal, "|//[^\\n]*|/\\*[\\s\\S]*?\\*/"), "\\1", text, perl = TRUE)
}

read_cpp <- function(path) {
  strip_cpp_comments(paste(readLines(path, warn = FALSE, encoding = "UTF-8"), collapse = "\n"))
}

# The text between the braces of the first definition of `name` in `code`.
function_body <- function(code, name) {
  head <- regexpr(paste0("\\b", name, "\\s*\\([^)]*\\)\\s*\\{"), code, perl = TRUE)
  if (head < 0) return(NA_character_)
  chars <- strsplit(substring(code, head + attr(head, "match.length") - 1L), "")[[1]]
  depth <- cumsum((chars == "{") - (chars == "}"))
  paste(chars[seq_len(which(depth == 0L)[[1]])], collapse = "")
}

# The routines that Rcpp's installed headers look up, with R_GetCCallable
# ("Rcpp", "name") or through a macro defined as that lookup (GET_CALLABLE
# in Rcpp 1.1); each such lookup initialises one of the caches.
rcpp_looked_up <- function() {
  files <- list.files(system.file("include", package = "Rcpp"), recursive = TRUE, full.names = TRUE)
  code <- paste(vapply(files, read_cpp, ""), collapse = "\n")
  defined <- regmatches(code, gregexpr(
    "#\\s*define\\s+(\\w+)\\s*\\(\\s*(\\w+)\\s*\\)[^\\n]*\\bR_GetCCallable\\s*\\(\\s*\"Rcpp\"\\s*,\\s*\\2\\s*\\)",
    code,
    perl = TRUE
  ))[[1]]
  macros <- sub("^#\\s*define\\s+(\\w+).*", "\\1", defined, perl = TRUE)
  lookup <- paste0(
    "\\b(?:R_GetCCallable\\s*\\(\\s*\"Rcpp\"\\s*,",
    if (length(macros)) paste0("|(?:", paste(macros, collapse = "|"), ")\\s*\\("), ")\\s*\"(\\w+)\"\\s*\\)"
  )
  found <- regmatches(code, gregexpr(lookup, code, perl = TRUE))[[1]]
  unique(sub(".*\"(\\w+)\"\\s*\\)$", "\\1", found, perl = TRUE))
}

test_that("the guard fills the cache of every routine the installed Rcpp looks up", {
  prepare <- read_cpp(system.file("include", "tarvelock", "detail", "prepare.h", package = "tarvelock"))
  table <- regmatches(prepare, regexpr("\\brcpp_routines\\s*\\[\\s*\\]\\s*=\\s*\\{[^}]*\\}", prepare, perl = TRUE))
  expect_length(table, 1L)
  table <- gsub("\"", "", regmatches(table, gregexpr("\"\\w+\"", table))[[1]])
  fill <- function_body(prepare, "fill_rcpp_caches")
  expect_false(is.na(fill), label = "fill_rcpp_caches() found in prepare.h")
  looked_up <- rcpp_looked_up()

  # Every exclusion is still a routine of Rcpp's, so that a lookup pattern
  # that finds nothing cannot pass for a complete table.
  expect_identical(setdiff(excluded_routines, looked_up), character(0),
    label = "the excluded routines that the installed Rcpp no longer looks up"
  )
  expect_identical(setdiff(looked_up, c(table, excluded_routines)), character(0),
    label = "the routines that Rcpp looks up and the guard's table lacks"
  )
  expect_identical(setdiff(table, setdiff(looked_up, excluded_routines)), character(0),
    label = "the table's names that are no cached routine of the installed Rcpp, or are excluded"
  )
  expect_identical(table[duplicated(table)], character(0), label = "the table's repeated names")
  called <- vapply(table, function(routine) {
    grepl(paste0("\\b", routine, "\\s*\\("), fill, perl = TRUE)
  }, TRUE)
  expect_identical(table[!called], character(0),
    label = "the table's routines that fill_rcpp_caches() does not call"
  )
})
