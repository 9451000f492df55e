# Mutation testing of the code that crosses the line between R and C++: the
# call guard's header and src/. Every mutant is one small change, made
# mechanically from the code as it stands; each that compiles gets the whole
# test suite on a fresh copy of the package, with a time limit. A mutant the
# suite does not notice is a gap in the suite, unless it is listed in
# mutants-equivalent.tsv with the reason nothing R or the C++ run time offers
# can tell it from the correct code.
#
# The planted faults of planted-faults.R are mutants written by hand, each a
# fault that the suite must catch. They run the same way, but each must fail
# the suite: one that the suite passes, that does not compile, that stalls
# the suite or that cannot run (a fault for the debugging R, without one)
# fails the run, and none may be listed as equivalent.
#
#   Rscript tools/checks/mutants.R [--debug-r=DIR] [--jobs=N]
#     [--changed-since=REV | --since-record | --listed | --planted]
#     [--list] [--only=ID,ID,...] [--record] [--progress=FILE] [--relist]
#
# --list            prints the mutants (with --planted, the planted faults)
#                   and stops
# --changed-since   runs only the mutants of lines changed since REV, and every
#                   mutant listed as equivalent (so that a change that makes
#                   one of them observable fails the run)
# --since-record    the mutants of lines changed since the commit of the
#                   recorded full run, every mutant that run did not have,
#                   and every listed one; this is what CI runs. A listed
#                   mutant that the record saw survive the suite on the same
#                   source (the three files' tokens, comments and layout
#                   aside) is the same program and is not run again; any
#                   other change to those files runs it. A recorded outcome
#                   not run again that the list now contradicts (a survivor
#                   unlisted, a killed mutant listed) fails the run too
# --listed          every listed mutant, for refreshing the record after a
#                   change to those files (with --record)
# --only            the mutants, or planted faults, of those ids (--list
#                   prints them)
# --relist          writes the record's verdicts again from its outcomes and
#                   the list of equivalent mutants as it is now, and stops
# --source          prints the fingerprint of that source and stops
# --record          writes the outcome of a full run to mutants-run.tsv,
#                   with the source each mutant was judged on; with --only or
#                   --listed, replaces those mutants' rows in it
# --self-test       shows that CI's run can fail: in a copy whose suite is one
#                   test of the routine's value, a mutant that test cannot see
#                   and the record lacks must be reported as surviving, a
#                   mutant it kills, which the copy lists as equivalent and
#                   the record saw survive on other source, as listed but
#                   killed, and a survivor in the record that the copy does
#                   not list, as surviving
# --planted         the planted faults, all of them or those of --only; this
#                   is CI's planted-faults stage
# --progress=FILE   keeps each mutant's outcome in FILE as soon as it is
#                   judged, and takes every outcome already there that was
#                   judged on the same source and the same tests, so that a
#                   full run stopped part way goes on where it stopped: the
#                   record it writes is that of one full run, in parts
# --debug-r         R_HOME of the debugging R (debug-r.sh --home): the
#                   mutants that touch protection, handles or allocation,
#                   and the planted faults marked for it, run on it, where an
#                   object collected too early is an error
# --correct-code-passed=R,debug-r
#                   with --planted: the Rs on which the suite has just
#                   passed on this very tree, run as the faults' runs are
#                   (one file after another), where the run need not show
#                   it again before planting (CI's debug-r stage)
# --jobs            at most N copies at a time (by default one per CPU this
#                   process may use, as memory allows)
# --memory=BYTES    the memory to allow each copy (4e9 unless said)
#
# A mutant is killed when the suite fails on it, R dies, or the suite runs
# out of its time limit having named the test that was running (a planted
# fault that stalls the suite is not caught). It fails the run when it
# survives and is not listed as equivalent, or when it is listed but killed
# (the list must stay true).

args <- commandArgs(trailingOnly = TRUE)
option <- function(name) {
  hit <- grep(paste0("^--", name, "(=|$)"), args, value = TRUE)
  if (!length(hit)) return(NA_character_)
  sub(paste0("^--", name, "=?"), "", hit[[1]])
}
debug_r_home <- option("debug-r")
if (!is.na(debug_r_home) && !nzchar(debug_r_home)) debug_r_home <- NA_character_
changed_since <- option("changed-since")
only <- option("only")
planted_run <- !is.na(option("planted"))
jobs <- as.integer(option("jobs"))
checks <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[[1]])))
root <- dirname(dirname(checks))
source(file.path(checks, "edited-copy.R"))
# The guard's header files, in the order the compiler reads them through the
# umbrella that authors include, then src/. A header file's mutants are
# keyed by the umbrella (see the ids below), so that code moved from one of
# the header's files to another keeps its mutants' ids.
umbrella <- "inst/include/tarvelock/call_guard.h"
header_files <- function() {
  seen <- character(0)
  order <- character(0)
  visit <- function(file) {
    seen <<- c(seen, file)
    lines <- readLines(file.path(root, file), warn = FALSE)
    included <- sub('^#include "([^"]+)".*', "\\1", grep('^#include "', lines, value = TRUE))
    for (inc in included) {
      path <- normalizePath(file.path(root, dirname(file), inc), mustWork = TRUE)
      inc <- substring(path, nchar(root) + 2L)
      if (!inc %in% seen) visit(inc)
    }
    # The file's own code comes after what it includes.
    order <<- c(order, file)
  }
  visit(umbrella)
  every <- list.files(file.path(root, dirname(umbrella)), pattern = "[.]h$", recursive = TRUE)
  missed <- setdiff(file.path(dirname(umbrella), every), order)
  if (length(missed)) stop("header files the umbrella does not include: ", paste(missed, collapse = ", "))
  order
}
targets <- c(header_files(), "src/registration.cpp", "src/hello_world.cpp")
# The record: lines of "#" that say which runs made it (the first is the full
# run), then one row per mutant.
record_file <- file.path(checks, "mutants-run.tsv")
record_notes <- character(0)
recorded <- NULL
if (file.exists(record_file)) {
  lines <- readLines(record_file)
  record_notes <- lines[cumsum(!startsWith(lines, "#")) == 0]
  recorded <- utils::read.delim(text = lines[-seq_along(record_notes)],
    stringsAsFactors = FALSE, quote = "", comment.char = "", colClasses = "character")
}
if (!is.na(option("since-record"))) {
  if (is.null(recorded)) stop("no recorded full run: run tools/checks/mutants.R --record first")
  changed_since <- sub("^# full run at ([0-9a-f]+):.*", "\\1", record_notes[[1]])
}
if (planted_run && (!is.na(changed_since) || !is.na(option("listed")) || !is.na(option("record")))) {
  stop("--planted runs every planted fault, or those of --only, and records none:",
    " it takes no --changed-since, --since-record, --listed or --record", call. = FALSE)
}

if (!is.na(option("self-test"))) {
  copy <- file.path(tempfile("mutants-self-test"), "tarvelock")
  on.exit(unlink(dirname(copy), recursive = TRUE))
  copy_package(root, copy, leave_out = "tools")
  copy_checks <- file.path(copy, "tools", "checks")
  dir.create(copy_checks, recursive = TRUE)
  file.copy(file.path(checks, c("mutants.R", "run-tests.R", "edited-copy.R")), copy_checks)
  tests <- file.path(copy, "tests", "testthat")
  unlink(Sys.glob(file.path(tests, "test-*.R")))
  writeLines(c(
    'test_that("the routine returns its list", {',
    '  expect_identical(rcpp_hello_world(), list(c("foo", "bar"), c(0, 1)))',
    "})"
  ), file.path(tests, "test-value.R"))
  # A planted fault that the copy's one test cannot see.
  planted_name <- "dynamic lookup left on, which the self-test's one test cannot see"
  writeLines(c(
    "list(",
    sprintf('  fault("%s", "src/registration.cpp",', planted_name),
    '    "R_useDynamicSymbols(dll, FALSE);", "R_useDynamicSymbols(dll, TRUE);")',
    ")"
  ), file.path(copy_checks, "planted-faults.R"))
  self <- file.path(copy_checks, "mutants.R")
  listing <- system2("Rscript", c(shQuote(self), "--list"), stdout = TRUE)
  pick <- function(pattern) {
    hit <- grep(pattern, listing, value = TRUE, fixed = TRUE)
    if (length(hit) != 1L) stop("the self-test's mutant is gone: ", pattern)
    sub(" .*", "", hit)
  }
  unseen <- pick("src/registration.cpp:25 boolean negated: FALSE -> TRUE")
  seen <- pick("statement deleted: SET_STRING_ELT(words, 0, Rf_mkChar(\"foo\"));")
  writeLines(c("id\treason", paste0(seen, "\tplanted: listed, but the copy's one test kills it")),
    file.path(copy_checks, "mutants-equivalent.tsv"))
  # CI's run, since a record of this very commit that lacks `unseen` and saw
  # `seen` survive on other source: the run must judge both.
  git <- function(...) system2("git", c("-C", shQuote(copy), ...), stdout = TRUE, stderr = TRUE)
  git("init", "-q")
  git("add", "-A")
  git("-c", "user.name=self-test", "-c", "user.email=self-test@localhost", "commit", "-q", "-m", "self-test")
  all_ids <- sub(" .*", "", grep("^M[0-9a-f]+ ", listing, value = TRUE))
  rows <- data.frame(id = setdiff(all_ids, unseen), outcome = "killed", runs_on = "R", seconds = "0",
    verdict = "killed", mutant = "", code = "", source = "", stringsAsFactors = FALSE)
  rows[rows$id == seen, c("outcome", "verdict", "source")] <- list("survived", "equivalent", "other source")
  record <- file.path(copy_checks, "mutants-run.tsv")
  writeLines(sprintf("# full run at %s: planted by the self-test", git("rev-parse", "HEAD")), record)
  suppressWarnings(utils::write.table(rows, record, sep = "\t", quote = FALSE, row.names = FALSE, append = TRUE))
  # CI's run since the record, and CI's run of the planted faults, side by
  # side.
  outputs <- parallel::mclapply(c("--since-record", "--planted"), function(how) {
    suppressWarnings(system2("Rscript", c(shQuote(self), how, if (!is.na(jobs)) paste0("--jobs=", jobs)),
      stdout = TRUE, stderr = TRUE, timeout = 900
    ))
  }, mc.cores = 2L)
  for (output in outputs) cat(output, sep = "\n")
  reports <- function(output, id, verdict) any(grepl(id, output, fixed = TRUE) & grepl(verdict, output, fixed = TRUE))
  since_record <- outputs[[1]]
  planted_output <- outputs[[2]]
  # Then a record whose only fault is a survivor it holds and the list does
  # not, on a line unchanged since: CI does not run it again, and must not
  # pass it.
  forgotten <- setdiff(all_ids, c(unseen, seen))[[1]]
  rows <- data.frame(id = all_ids, outcome = "killed", runs_on = "R", seconds = "0", verdict = "killed",
    mutant = "", code = "", source = "", stringsAsFactors = FALSE)
  rows[rows$id == forgotten, c("outcome", "verdict")] <- list("survived", "equivalent")
  writeLines(sprintf("# full run at %s: planted by the self-test", git("rev-parse", "HEAD")), record)
  suppressWarnings(utils::write.table(rows, record, sep = "\t", quote = FALSE, row.names = FALSE, append = TRUE))
  writeLines("id\treason", file.path(copy_checks, "mutants-equivalent.tsv"))
  unlisted_output <- suppressWarnings(system2("Rscript", c(shQuote(self), "--since-record"),
    stdout = TRUE, stderr = TRUE, timeout = 900))
  cat(unlisted_output, sep = "\n")
  ok <- c(
    "CI's run judges a mutant new since the record and a listed one whose source changed, and fails on each" =
      identical(attr(since_record, "status"), 1L) &&
        reports(since_record, unseen, "SURVIVED") && reports(since_record, seen, "LISTED BUT KILLED"),
    "CI's run fails on a survivor in the record that the list does not hold, and names it" =
      identical(attr(unlisted_output, "status"), 1L) &&
        reports(unlisted_output, forgotten, "SURVIVED in the record"),
    "CI's run of the planted faults fails on one that the suite passes, and names it" =
      identical(attr(planted_output, "status"), 1L) && reports(planted_output, planted_name, "SURVIVED")
  )
  cat(sprintf("%s%s\n", ifelse(ok, "self-test: ", "self-test FAILED, not shown: "), names(ok)), sep = "")
  quit(status = if (all(ok)) 0L else 1L)
}

# ---- A small C++ tokenizer: enough to find statements, catch clauses and
# the tokens that the operators change. Comments, strings and preprocessor
# lines are tokens of their own that no operator touches.
tokenize <- function(text) {
  chars <- strsplit(text, "")[[1]]
  n <- length(chars)
  starts <- integer(0)
  ends <- integer(0)
  kinds <- character(0)
  i <- 1L
  at_line_start <- TRUE
  two <- c("::", "->", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "++", "--", "+=", "-=")
  while (i <= n) {
    c <- chars[[i]]
    if (c == "\n") {
      at_line_start <- TRUE
      i <- i + 1L
      next
    }
    if (c %in% c(" ", "\t", "\r")) {
      i <- i + 1L
      next
    }
    start <- i
    if (c == "#" && at_line_start) {
      while (i <= n && !(chars[[i]] == "\n" && chars[[i - 1L]] != "\\")) i <- i + 1L
      kind <- "pp"
      i <- i - 1L
    } else if (c == "/" && i < n && chars[[i + 1L]] == "/") {
      while (i <= n && chars[[i]] != "\n") i <- i + 1L
      kind <- "comment"
      i <- i - 1L
    } else if (c == "/" && i < n && chars[[i + 1L]] == "*") {
      i <- i + 2L
      while (i < n && !(chars[[i]] == "*" && chars[[i + 1L]] == "/")) i <- i + 1L
      i <- i + 1L
      kind <- "comment"
    } else if (c %in% c("\"", "'")) {
      i <- i + 1L
      while (i <= n && chars[[i]] != c) i <- i + if (chars[[i]] == "\\") 2L else 1L
      kind <- "string"
    } else if (grepl("[A-Za-z_]", c)) {
      while (i < n && grepl("[A-Za-z0-9_]", chars[[i + 1L]])) i <- i + 1L
      kind <- "ident"
    } else if (grepl("[0-9]", c)) {
      while (i < n && grepl("[A-Za-z0-9_.']", chars[[i + 1L]])) i <- i + 1L
      kind <- "number"
    } else if (i < n && paste0(c, chars[[i + 1L]]) %in% two) {
      i <- i + 1L
      kind <- "punct"
    } else {
      kind <- "punct"
    }
    at_line_start <- FALSE
    starts <- c(starts, start)
    ends <- c(ends, i)
    kinds <- c(kinds, kind)
    i <- i + 1L
  }
  data.frame(
    start = starts, end = ends, kind = kinds,
    text = substring(text, starts, ends), stringsAsFactors = FALSE
  )
}

# Statements (`;`-terminated, in function bodies) and catch clauses, with
# the block each lies in. A `{` opens a code block after `)` (a function,
# control statement, catch or lambda body), `const`, `noexcept`, `override`,
# `try`, `else` or `do`, or where a statement may start inside code; any
# other `{` is a namespace, class or braced initialiser.
structure_of <- function(tokens) {
  code <- which(!tokens$kind %in% c("comment", "pp"))
  stack <- character(0)
  block_ids <- integer(0)
  next_block <- 0L
  paren <- 0L
  statements <- list()
  catches <- list()
  stmt_start <- NA_integer_
  prev <- ""
  for (k in code) {
    tok <- tokens$text[[k]]
    in_code <- length(stack) > 0 && stack[[length(stack)]] == "code"
    if (tok == "(") paren <- paren + 1L
    if (tok == ")") paren <- paren - 1L
    if (tok == "{") {
      kind <- if (prev %in% c(")", "const", "noexcept", "override", "try", "else", "do") ||
        (in_code && paren == 0L && prev %in% c(";", "{", "}"))) "code" else "other"
      next_block <- next_block + 1L
      stack <- c(stack, kind)
      block_ids <- c(block_ids, next_block)
      if (kind == "code") stmt_start <- NA_integer_
      prev <- tok
      next
    }
    if (tok == "}") {
      closing <- stack[[length(stack)]]
      stack <- stack[-length(stack)]
      block_ids <- block_ids[-length(block_ids)]
      now_code <- length(stack) > 0 && stack[[length(stack)]] == "code"
      if (closing == "code" && now_code && paren == 0L) {
        # A compound statement ended: a catch clause is recorded; no
        # statement spans it.
        stmt_start <- NA_integer_
      }
      prev <- tok
      next
    }
    if (in_code && paren == 0L) {
      if (is.na(stmt_start)) stmt_start <- k
      if (tok == "catch") {
        catches[[length(catches) + 1L]] <- list(first = k, block = block_ids[[length(block_ids)]])
      }
      if (tok == ":" && tokens$text[[stmt_start]] %in% c("case", "default")) {
        stmt_start <- NA_integer_
      } else if (tok == ";") {
        statements[[length(statements) + 1L]] <- list(
          first = stmt_start, last = k, block = block_ids[[length(block_ids)]]
        )
        stmt_start <- NA_integer_
      }
    }
    prev <- tok
  }
  list(statements = statements, catches = catches)
}

# The end token of the catch clause that starts at token `first`: the `}`
# that closes its block.
catch_end <- function(tokens, first) {
  k <- first
  while (tokens$text[[k]] != "{") k <- k + 1L
  depth <- 0L
  repeat {
    if (tokens$kind[[k]] == "punct") {
      if (tokens$text[[k]] == "{") depth <- depth + 1L
      if (tokens$text[[k]] == "}") {
        depth <- depth - 1L
        if (depth == 0L) return(k)
      }
    }
    k <- k + 1L
  }
}

line_of <- function(text, pos) {
  sum(gregexpr("\n", substr(text, 1L, pos), fixed = TRUE)[[1]] > 0) + 1L
}

# One mutant: the file, the characters [from, to] replaced by `by`, the
# operator, the text it changed, and the whole lines that text lies on.
mutant <- function(file, text, from, to, by, operator) {
  breaks <- gregexpr("\n", text, fixed = TRUE)[[1]]
  line_start <- max(c(0L, breaks[breaks < from])) + 1L
  line_end <- min(c(nchar(text) + 1L, breaks[breaks > to])) - 1L
  list(
    file = file, from = from, to = to, by = by, operator = operator,
    original = substr(text, from, to),
    context = substr(text, line_start, line_end),
    lines = c(line_of(text, from), line_of(text, to))
  )
}

mutants_of <- function(file) {
  text <- paste(readLines(file.path(root, file), warn = FALSE), collapse = "\n")
  tokens <- tokenize(text)
  shape <- structure_of(tokens)
  out <- list()
  add <- function(m) out[[length(out) + 1L]] <<- m
  span <- function(s) c(tokens$start[[s$first]], tokens$end[[s$last]])
  code_tokens <- rep(FALSE, nrow(tokens))
  for (s in shape$statements) code_tokens[s$first:s$last] <- TRUE
  for (cl in shape$catches) code_tokens[cl$first:catch_end(tokens, cl$first)] <- TRUE

  for (i in seq_along(shape$statements)) {
    s <- shape$statements[[i]]
    where <- span(s)
    add(mutant(file, text, where[[1]], where[[2]], "", "statement deleted"))
    if (tokens$text[[s$first]] == "return" && s$last - s$first >= 2L &&
      !(s$last - s$first == 2L && tokens$text[[s$first + 1L]] == "R_NilValue")) {
      add(mutant(file, text, where[[1]], where[[2]], "return R_NilValue;", "return value replaced by R_NilValue"))
    }
    if (i < length(shape$statements)) {
      t <- shape$statements[[i + 1L]]
      between <- if (t$first - s$last > 1L) (s$last + 1L):(t$first - 1L) else integer(0)
      if (t$block == s$block && all(tokens$kind[between] == "comment")) {
        there <- span(t)
        swapped <- paste0(
          substr(text, there[[1]], there[[2]]),
          substr(text, where[[2]] + 1L, there[[1]] - 1L),
          substr(text, where[[1]], where[[2]])
        )
        add(mutant(file, text, where[[1]], there[[2]], swapped, "adjacent statements swapped"))
      }
    }
  }
  for (i in seq_along(shape$catches)) {
    cl <- shape$catches[[i]]
    first <- tokens$start[[cl$first]]
    last <- tokens$end[[catch_end(tokens, cl$first)]]
    add(mutant(file, text, first, last, "", "catch clause dropped"))
    if (i > 1L && shape$catches[[i - 1L]]$block == cl$block) {
      above <- shape$catches[[i - 1L]]
      above_first <- tokens$start[[above$first]]
      above_last <- tokens$end[[catch_end(tokens, above$first)]]
      if (above_last + 2L >= first || grepl("^\\s*$", substr(text, above_last + 1L, first - 1L))) {
        moved <- paste0(substr(text, first, last), " ", substr(text, above_first, above_last))
        add(mutant(file, text, above_first, last, moved, "catch clause moved above the one before"))
      }
    }
  }
  envs <- c("R_BaseEnv", "R_GlobalEnv", "R_EmptyEnv")
  flips <- c("==" = "!=", "!=" = "==", "<" = ">=", ">" = "<=", "<=" = ">", ">=" = "<", "&&" = "||", "||" = "&&")
  # One token's changes, by what the token is.
  change_token <- function(k) {
    tok <- tokens$text[[k]]
    at <- c(tokens$start[[k]], tokens$end[[k]])
    spaced <- substr(text, at[[1]] - 1L, at[[1]] - 1L) == " " && substr(text, at[[2]] + 1L, at[[2]] + 1L) == " "
    if (tok %in% envs) {
      for (other in setdiff(envs, tok)) add(mutant(file, text, at[[1]], at[[2]], other, "environment replaced"))
    } else if (tok %in% names(flips) && (spaced || nchar(tok) == 2L) && tok != ">>") {
      if (!(tok %in% c("<", ">")) || spaced) {
        add(mutant(file, text, at[[1]], at[[2]], flips[[tok]], "operator flipped"))
      }
    } else if (tok == "!" && tokens$kind[[k + 1L]] != "punct" || (tok == "!" && tokens$text[[k + 1L]] == "(")) {
      add(mutant(file, text, at[[1]], at[[2]], "", "negation removed"))
    } else if (tok %in% c("true", "false", "TRUE", "FALSE")) {
      negated <- c(true = "false", false = "true", "TRUE" = "FALSE", "FALSE" = "TRUE")[[tok]]
      add(mutant(file, text, at[[1]], at[[2]], negated, "boolean negated"))
    } else if (tokens$kind[[k]] == "number" && grepl("^[0-9]+$", tok)) {
      value <- as.numeric(tok)
      add(mutant(file, text, at[[1]], at[[2]], format(value + 1, scientific = FALSE), "integer constant changed by one"))
      if (value > 0) add(mutant(file, text, at[[1]], at[[2]], format(value - 1, scientific = FALSE), "integer constant changed by one"))
  }
  }
  for (k in which(code_tokens & tokens$kind %in% c("ident", "punct", "number"))) change_token(k)
  # Specifiers, anywhere but comments, strings and preprocessor lines.
  for (k in which(tokens$kind == "ident" & tokens$text %in% c("attribute_hidden", "static", "const"))) {
    at <- c(tokens$start[[k]], tokens$end[[k]])
    to <- at[[2]]
    if (substr(text, to + 1L, to + 1L) == " ") to <- to + 1L
    add(mutant(file, text, at[[1]], to, "", paste(tokens$text[[k]], "removed")))
  }
  # A reference turned into a copy: `&` between a type and a name, or a
  # capture by reference in a lambda.
  for (k in which(tokens$text == "&" & tokens$kind == "punct")) {
    before <- tokens$text[[k - 1L]]
    after <- tokens$text[[k + 1L]]
    declarator <- (tokens$kind[[k - 1L]] == "ident" || before %in% c(">", "*")) &&
      (tokens$kind[[k + 1L]] == "ident" || after %in% c(")", ",")) &&
      !(before %in% c("return", "="))
    capture <- before %in% c("[", ",") && (tokens$kind[[k + 1L]] == "ident" || after %in% c("]", ","))
    if (declarator || capture) {
      at <- c(tokens$start[[k]], tokens$end[[k]])
      add(mutant(file, text, at[[1]], at[[2]], if (capture && after %in% c("]", ",")) "=" else "", "reference turned into a copy"))
    }
  }
  # The same token changes in what lies outside statements: the heads of
  # braced `if`, `for` and `while` statements, and the initialisers of
  # constants and members. They come last, so that the ids of the changes
  # above stay what they were before these were added.
  heads <- rep(FALSE, nrow(tokens))
  for (k in which(tokens$kind == "ident" & tokens$text %in% c("if", "for", "while"))) {
    depth <- 0L
    j <- k + 1L
    repeat {
      if (tokens$text[[j]] == "(") depth <- depth + 1L
      if (tokens$text[[j]] == ")") depth <- depth - 1L
      if (depth == 0L) break
      j <- j + 1L
    }
    heads[(k + 1L):j] <- TRUE
  }
  for (k in which(tokens$kind == "punct" & tokens$text == "=" & !code_tokens)) {
    j <- k
    while (!tokens$text[[j]] %in% c(";", "(")) j <- j + 1L
    if (tokens$text[[j]] == ";") heads[k:j] <- TRUE
  }
  before_heads <- length(out)
  for (k in which(heads & !code_tokens & tokens$kind %in% c("ident", "punct", "number"))) change_token(k)
  for (i in seq_len(length(out) - before_heads) + before_heads) out[[i]]$heads <- TRUE

  # Further kinds of change, each with an operator of its own, so that the
  # ids above stay what they were. Only code counts: statements, catch
  # clauses, heads and initialisers.
  in_code <- code_tokens | heads
  at_of <- function(k) c(tokens$start[[k]], tokens$end[[k]])
  # The arguments of the call whose `(` is token k: the first and last
  # token of each, and the token of the closing `)`.
  arguments <- function(k) {
    depth <- 0L
    j <- k
    first <- k + 1L
    args <- list()
    repeat {
      t <- tokens$text[[j]]
      if (tokens$kind[[j]] == "punct" && t %in% c("(", "[", "{")) depth <- depth + 1L
      if (tokens$kind[[j]] == "punct" && t %in% c(")", "]", "}")) depth <- depth - 1L
      if (depth == 0L) break
      if (depth == 1L && t == "," && j > k) {
        args[[length(args) + 1L]] <- c(first, j - 1L)
        first <- j + 1L
      }
      j <- j + 1L
    }
    if (j > k + 1L) args[[length(args) + 1L]] <- c(first, j - 1L)
    list(args = args, close = j)
  }
  # The code of tokens [first, last], comments left out, so that a comment
  # inside an argument list cannot swallow what follows it.
  source_of <- function(range) {
    k <- range[[1]]:range[[2]]
    paste(tokens$text[k][tokens$kind[k] != "comment"], collapse = " ")
  }
  # A string literal that the code relies on (a symbol's name, a class, a
  # message), changed.
  for (k in which(in_code & tokens$kind == "string" & startsWith(tokens$text, "\""))) {
    at <- at_of(k)
    add(mutant(file, text, at[[1]], at[[2]], sub("\"$", "x\"", tokens$text[[k]]), "string literal changed"))
  }
  # A call replaced by a sibling of R's or Rcpp's API that takes the same
  # arguments.
  siblings <- c(
    Rf_findFun = "Rf_findVar", Rf_findVar = "Rf_findFun",
    R_ReleaseObject = "R_PreserveObject", R_PreserveObject = "R_ReleaseObject",
    Rf_xlength = "Rf_length", Rf_length = "Rf_xlength",
    exitRNGScope = "enterRNGScope", enterRNGScope = "exitRNGScope",
    R_interrupts_suspended = "R_interrupts_pending", R_interrupts_pending = "R_interrupts_suspended",
    Rf_mkChar = "Rf_install", Rf_lang1 = "Rf_lcons", Rf_eval = "R_forceAndCall"
  )
  for (k in which(in_code & tokens$kind == "ident" & tokens$text %in% names(siblings))) {
    at <- at_of(k)
    add(mutant(file, text, at[[1]], at[[2]], siblings[[tokens$text[[k]]]], "call replaced by a sibling"))
  }
  # An unwind protection removed: the protected function called bare.
  for (k in which(in_code & tokens$text %in% c("protected_call", "R_UnwindProtect", "unwindProtect") &
    c(tokens$text[-1], "") == "(")) {
    call <- arguments(k + 1L)
    if (length(call$args) < 2L) next
    fun <- source_of(call$args[[1]])
    data <- source_of(call$args[[2]])
    by <- if (tokens$text[[k]] == "protected_call" && length(call$args) >= 3L) {
      sprintf("(*(%s) = %s(%s), true)", source_of(call$args[[3]]), fun, data)
    } else {
      sprintf("%s(%s)", fun, data)
    }
    first <- if (k > 2L && tokens$text[[k - 1L]] == "::") k - 2L else k
    add(mutant(file, text, tokens$start[[first]], tokens$end[[call$close]], by, "unwind protection removed"))
  }
  # A boundary moved by one.
  boundary <- c("<=" = "<", "<" = "<=", ">=" = ">", ">" = ">=")
  for (k in which(in_code & tokens$kind == "punct" & tokens$text %in% names(boundary))) {
    at <- at_of(k)
    spaced <- substr(text, at[[1]] - 1L, at[[1]] - 1L) == " " && substr(text, at[[2]] + 1L, at[[2]] + 1L) == " "
    if (spaced) add(mutant(file, text, at[[1]], at[[2]], boundary[[tokens$text[[k]]]], "boundary moved by one"))
  }
  # `noexcept` dropped, anywhere but comments, strings and preprocessor lines.
  for (k in which(tokens$kind == "ident" & tokens$text == "noexcept")) {
    at <- at_of(k)
    to <- at[[2]]
    if (substr(text, to + 1L, to + 1L) == " ") to <- to + 1L
    add(mutant(file, text, at[[1]], to, "", "noexcept dropped"))
  }
  # A catch clause that catches another type: anything, or std::exception.
  for (cl in shape$catches) {
    open <- cl$first + 1L
    if (tokens$text[[open]] != "(") next
    close <- arguments(open)$close
    declared <- substr(text, tokens$start[[open + 1L]], tokens$end[[close - 1L]])
    if (gsub("\\s", "", declared) == "...") next
    add(mutant(file, text, tokens$start[[open + 1L]], tokens$end[[close - 1L]], "...", "caught type changed"))
    if (!grepl("std::exception", declared, fixed = TRUE)) {
      add(mutant(file, text, tokens$start[[open + 1L]], tokens$end[[close - 1L]],
        sub("[A-Za-z_:]+(::[A-Za-z_]+)*( *&)", "std::exception\\2", sub("^const ", "", declared)),
        "caught type changed"))
    }
  }
  # A null pointer where an address is passed.
  for (k in which(in_code & tokens$text == "&" & tokens$kind == "punct")) {
    if (!tokens$text[[k - 1L]] %in% c("(", ",") || tokens$kind[[k + 1L]] != "ident") next
    j <- k + 1L
    while (j < nrow(tokens) && (tokens$kind[[j + 1L]] == "ident" || tokens$text[[j + 1L]] %in% c(".", "->", "::", "()"))) j <- j + 1L
    if (!tokens$text[[j + 1L]] %in% c(")", ",")) next
    add(mutant(file, text, tokens$start[[k]], tokens$end[[j]], "nullptr", "null pointer passed"))
  }
  out
}

mutants <- unlist(lapply(targets, mutants_of), recursive = FALSE)
# A mutant's id stays the same while the code around it changes: the file
# (the umbrella, for every file of the header), the operator, what it
# changes and into what, and which occurrence of that same change in the
# file it is.
unit <- function(file) if (startsWith(file, dirname(umbrella))) umbrella else file
key <- vapply(mutants, function(m) paste(unit(m$file), m$operator, m$original, m$by, sep = "\r"), "")
# Occurrences count as in one file holding the whole unit, read in the
# compiler's order: every change of the statements first, then those of the
# heads and initialisers, as they were counted before the header was split.
in_heads <- vapply(mutants, function(m) isTRUE(m$heads), TRUE)
counted <- order(in_heads, seq_along(mutants))
occurrence <- integer(length(mutants))
occurrence[counted] <- ave(counted, key[counted], FUN = seq_along)
digest_id <- function(prefix, key) {
  f <- tempfile()
  on.exit(unlink(f))
  writeLines(key, f, useBytes = TRUE)
  paste0(prefix, substr(unname(tools::md5sum(f)), 1, 10))
}
ids <- vapply(paste(key, occurrence), digest_id, "", prefix = "M", USE.NAMES = FALSE)
for (i in seq_along(mutants)) mutants[[i]]$id <- ids[[i]]

# What touches protection, handles or allocation order runs on the
# debugging R, where an object collected too early is an error at once. The
# lines of the change count too: a count of Rf_unprotect is a bare number.
gc_window <- function(m) {
  grepl("protect|Protect|RObject|Shield|preserve|Preserve|precious|alloc|Alloc|level|result|no_init|holder",
    paste(m$original, m$by, m$context))
}

# ---- The planted faults. Each entry of the table becomes a mutant: its
# text must be found exactly once in the file it names, so that a change to
# the code cannot quietly turn it into no edit, or into another one; an entry
# that is not is refused when it is selected. Its id is its name's.
# A fault of two edits far apart gives `from` and `to` two texts each: it
# becomes one edit from the start of the first text to the end of the
# second, and the file's text between them is kept as it is.
fault <- function(name, file, from, to, runs_on = "R", shown_by = NA) {
  text <- paste(readLines(file.path(root, file), warn = FALSE), collapse = "\n")
  at <- lapply(from, function(f) gregexpr(f, text, fixed = TRUE)[[1]])
  found <- vapply(at, function(a) sum(a > 0), 1L)
  start <- vapply(at, `[[`, 1L, 1L)
  m <- if (all(found == 1L) && (length(from) == 1L || start[[1]] + nchar(from[[1]]) <= start[[2]])) {
    end <- start[[length(from)]] + nchar(from[[length(from)]]) - 1L
    between <- if (length(from) == 2L) substr(text, start[[1]] + nchar(from[[1]]), start[[2]] - 1L) else NULL
    mutant(file, text, start[[1]], end, paste0(to[[1]], between, if (length(to) == 2L) to[[2]]), "planted fault")
  } else {
    list(file = file, problem = sprintf("its text is found %s times in %s, in that order",
      paste(found, collapse = " and "), file))
  }
  if (!is.na(shown_by) && !file.exists(file.path(root, "tests", "testthat", paste0("test-", shown_by, ".R")))) {
    m$problem <- sprintf("the test file it is shown by, test-%s.R, is not in tests/testthat", shown_by)
  }
  c(m, list(id = digest_id("P", name), name = name, runs_on = runs_on, planted = TRUE, shown_by = shown_by))
}
planted_file <- file.path(checks, "planted-faults.R")
planted <- if (file.exists(planted_file)) source(planted_file, local = new.env())$value else list()
planted_ids <- vapply(planted, `[[`, "", "id")
if (anyDuplicated(planted_ids)) stop("two planted faults have the same name", call. = FALSE)

equivalent_file <- file.path(checks, "mutants-equivalent.tsv")
equivalent <- if (file.exists(equivalent_file)) {
  utils::read.delim(equivalent_file, stringsAsFactors = FALSE, quote = "", comment.char = "#")
} else {
  data.frame(id = character(0), reason = character(0))
}
# A planted fault is one the suite must catch: it cannot be equivalent.
if (any(planted_ids %in% equivalent$id)) {
  stop("planted faults may not be listed as equivalent: ",
    paste(intersect(planted_ids, equivalent$id), collapse = ", "), call. = FALSE)
}

# A generated mutant's verdict, from its outcome and whether it is listed;
# a planted fault is caught when the suite kills it, and anything else fails.
verdict_of <- function(outcome, listed, planted_fault = FALSE) {
  if (planted_fault) return(switch(outcome, killed = "killed", survived = "SURVIVED", toupper(outcome)))
  switch(outcome,
    "did not compile" = "discarded",
    "same object code" = "same code",
    killed = if (listed) "LISTED BUT KILLED" else "killed",
    survived = if (listed) "equivalent" else "SURVIVED",
    toupper(outcome)
  )
}

# --relist: the record's verdicts again from its outcomes and the list as it
# is now, without running anything, after mutants were listed or unlisted.
if (!is.na(option("relist"))) {
  if (is.null(recorded)) stop("no recorded full run to relist", call. = FALSE)
  recorded$verdict <- mapply(verdict_of, recorded$outcome, recorded$id %in% equivalent$id, USE.NAMES = FALSE)
  writeLines(record_notes, record_file)
  suppressWarnings(utils::write.table(recorded, record_file,
    sep = "\t", quote = FALSE, row.names = FALSE, append = TRUE
  ))
  cat(sprintf("%d listed and surviving, %d surviving unlisted, %d listed but killed\n",
    sum(recorded$verdict == "equivalent"), sum(recorded$verdict == "SURVIVED"),
    sum(recorded$verdict == "LISTED BUT KILLED")))
  quit(status = if (any(recorded$verdict %in% c("SURVIVED", "LISTED BUT KILLED"))) 1 else 0)
}

# Where a mutant runs: a planted fault where its entry says, any other on
# the debugging R when it may let R collect an object too early.
for_debug_r <- function(m) if (isTRUE(m$planted)) m$runs_on == "debug-r" else gc_window(m)

describe <- function(m) {
  if (isTRUE(m$planted)) {
    where <- if (is.null(m$problem)) paste0(m$file, ":", m$lines[[1]]) else paste0(m$file, " (", m$problem, ")")
    return(sprintf("%s planted fault: %s", where, m$name))
  }
  sprintf("%s:%d %s: %s -> %s", m$file, m$lines[[1]], m$operator,
    gsub("\\s+", " ", substr(m$original, 1, 60)), gsub("\\s+", " ", substr(m$by, 1, 40)))
}

if (!is.na(option("list"))) {
  listed_ones <- if (planted_run) planted else mutants
  for (m in listed_ones) cat(m$id, describe(m), if (for_debug_r(m)) "[debug-r]" else "", "\n")
  cat(length(listed_ones), if (planted_run) "planted faults\n" else "mutants\n")
  quit(status = 0)
}

# The source the mutants are made from, as the compiler reads it: the three
# files' tokens, without comments or layout.
source_of_targets <- function() {
  texts <- vapply(targets, function(file) {
    tokens <- tokenize(paste(readLines(file.path(root, file), warn = FALSE), collapse = "\n"))
    paste(tokens$text[tokens$kind != "comment"], collapse = " ")
  }, "")
  f <- tempfile()
  on.exit(unlink(f))
  writeLines(texts, f, useBytes = TRUE)
  unname(tools::md5sum(f))
}
current_source <- source_of_targets()
# The tests a run judges with: every file under tests/, by content.
tests_print <- local({
  files <- sort(list.files(file.path(root, "tests"), recursive = TRUE, full.names = TRUE))
  files <- files[!grepl("[.](o|so)$", files)]
  f <- tempfile()
  on.exit(unlink(f))
  writeLines(paste(substring(files, nchar(root) + 2L), unname(tools::md5sum(files))), f)
  unname(tools::md5sum(f))
})
if (!is.na(option("source"))) {
  cat(current_source, "\n", sep = "")
  quit(status = 0)
}

selected <- if (planted_run) planted else mutants
if (!is.na(option("listed"))) {
  selected <- Filter(function(m) m$id %in% equivalent$id, mutants)
} else if (!is.na(only)) {
  selected <- Filter(function(m) m$id %in% strsplit(only, ",")[[1]], if (planted_run) planted else c(mutants, planted))
} else if (!is.na(changed_since)) {
  changed_lines <- function(file) {
    diff <- system2("git", c("-C", shQuote(root), "diff", "-U0", shQuote(changed_since), "--", shQuote(file)),
      stdout = TRUE
    )
    hunks <- regmatches(diff, regexec("^@@ -[0-9,]+ \\+([0-9]+)(?:,([0-9]+))? @@", diff, perl = TRUE))
    unlist(lapply(Filter(length, hunks), function(h) {
      start <- as.integer(h[[2]])
      count <- if (nzchar(h[[3]])) as.integer(h[[3]]) else 1L
      if (count == 0L) start else seq(start, length.out = count)
    }))
  }
  known <- system2("git", c("-C", shQuote(root), "cat-file", "-e", shQuote(paste0(changed_since, "^{commit}"))),
    stdout = FALSE, stderr = FALSE
  ) == 0
  if (!known) stop("commit ", changed_since, " is not in this clone's history (a shallow clone?)")
  lines <- lapply(stats::setNames(nm = targets), changed_lines)
  # Every listed mutant too, so that a change that makes one of them
  # observable fails; and, since a record, every mutant it does not have.
  always <- c(equivalent$id, if (!is.na(option("since-record"))) setdiff(ids, recorded$id))
  selected <- Filter(function(m) {
    m$id %in% always ||
      any(lines[[m$file]] >= m$lines[[1]] & lines[[m$file]] <= m$lines[[2]])
  }, mutants)
}

# CI's run judges again only what changed, so a recorded outcome that the
# list no longer covers (a survivor unlisted, a killed mutant listed) would
# otherwise pass unseen; it fails the run as the same outcome judged now
# would.
stale_record <- data.frame()
if (!is.na(option("since-record"))) {
  stale_record <- recorded[!recorded$id %in% vapply(selected, `[[`, "", "id") &
    recorded$id %in% ids, ]
  stale_record$verdict <- mapply(verdict_of, stale_record$outcome, stale_record$id %in% equivalent$id,
    USE.NAMES = FALSE)
  stale_record <- stale_record[stale_record$verdict %in% c("SURVIVED", "LISTED BUT KILLED"), ]
}

partial <- !is.na(only) || !is.na(option("listed"))
if (!is.na(option("record")) && length(selected) != length(mutants) && (!partial || is.null(recorded))) {
  stop("--record records a full run, or with --only or --listed updates a recorded one: drop --changed-since")
}
if (!is.na(option("record")) && any(vapply(selected, function(m) isTRUE(m$planted), TRUE))) {
  stop("--record records the generated mutants only: drop the planted faults from --only", call. = FALSE)
}
unplantable <- Filter(function(m) !is.null(m$problem), selected)
if (length(unplantable)) {
  stop(paste0("planted fault '", vapply(unplantable, `[[`, "", "name"), "' cannot be planted: ",
    vapply(unplantable, `[[`, "", "problem"), collapse = "\n"),
    "\n(each entry names the file that holds its text, and its text is found there once)", call. = FALSE)
}

work <- tempfile("mutants")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))

# The whole suite takes about 2 minutes on Debian's R and 6 on the
# debugging R, alone, and two or three times as long with a copy on every
# core. A suite slowed by its neighbours must not pass for a stalled one:
# the correct code's would stop the run, and a surviving mutant's would
# count as killed. The generated mutants run a copy on every core.
limit_on <- if (planted_run) c(R = 900, "debug-r" = 1800) else c(R = 900, "debug-r" = 2400)
# Whether a mutant runs on the debugging R, here.
on_debug_r <- function(m) for_debug_r(m) && !is.na(debug_r_home)
r_of <- function(on_debug) if (on_debug) "debug-r" else "R"

# What CI's run need not judge again: the listed mutants that the record saw
# survive the whole suite on this very source. Every other run judges
# everything it selects. A change to the three files changes the source of
# them all, and each then costs a run of the suite.
judged <- data.frame(id = character(0), runs_on = character(0))
if (!is.na(option("since-record")) && "source" %in% names(recorded)) {
  judged <- recorded[recorded$outcome == "survived" & recorded$source == current_source &
    recorded$id %in% equivalent$id, c("id", "runs_on")]
  stale <- sum(vapply(selected, function(m) m$id %in% equivalent$id && !m$id %in% judged$id, TRUE))
  if (stale > 0) {
    cat(sprintf(paste0("%d listed mutants were judged on other source (or never): each costs a run of the suite,",
      " and a maintainer refreshes the record with\n  Rscript tools/checks/mutants.R --listed --record --debug-r=...\n"), stale))
  }
}

# An earlier part's outcomes, judged on this very source and these tests.
progress_file <- option("progress")
progress_key <- paste(current_source, tests_print, sep = "+")
earlier <- list()
earlier_seconds <- 0
if (!is.na(progress_file) && file.exists(progress_file)) {
  rows <- strsplit(readLines(progress_file, warn = FALSE), "\t", fixed = TRUE)
  rows <- Filter(function(r) length(r) == 8L && r[[2]] == progress_key, rows)
  earlier <- stats::setNames(lapply(rows, `[`, 3:8), vapply(rows, `[[`, "", 1))
  earlier <- earlier[names(earlier) %in% vapply(selected, `[[`, "", "id")]
  earlier_seconds <- sum(as.numeric(vapply(earlier, `[[`, "", 6)))
  cat(sprintf("%d of them judged by an earlier part, on this source and these tests\n", length(earlier)))
}
# The correct code's machine code, on each R a mutant may run on; and the
# suite must pass there, or every mutant would look killed. With --planted,
# an R that --correct-code-passed names has just passed the suite on this
# tree (CI's debug-r stage): a planted fault needs no machine code to
# compare with, so nothing is run there again.
needs_debug <- vapply(Filter(function(m) !m$id %in% c(judged$id, names(earlier)), selected), on_debug_r, TRUE)
passed_on <- option("correct-code-passed")
passed_on <- if (is.na(passed_on)) character(0) else strsplit(passed_on, ",", fixed = TRUE)[[1]]
if (length(passed_on) && !planted_run) {
  stop("--correct-code-passed is for --planted: the generated mutants compare their machine code with the correct code's",
    call. = FALSE)
}
if (!all(passed_on %in% c("R", "debug-r"))) stop("--correct-code-passed names R, debug-r or both", call. = FALSE)
needs_debug <- needs_debug[!vapply(needs_debug, r_of, "") %in% passed_on]
if (length(passed_on)) cat(sprintf("the suite passed on the correct code on %s in this run\n", paste(passed_on, collapse = " and ")))
baseline <- parallel::mclapply(unique(needs_debug), function(on_debug) {
  where <- r_of(on_debug)
  b <- build_copy(root, file.path(work, paste0("correct-", where)), NULL, if (on_debug) debug_r_home else NA)
  if (!is.null(b$failed)) return(paste("the correct code did not build:", paste(readLines(b$log), collapse = "\n")))
  if (run_suite(b, limit_on[[where]])[[1]] != "passed") {
    return(paste("the suite fails on the correct code:", paste(tail(readLines(b$log), 20), collapse = "\n")))
  }
  stats::setNames(list(vapply(b$so, object_code, "", USE.NAMES = FALSE)), where)
}, mc.cores = 2L)
for (b in baseline) if (is.character(b)) stop(b, call. = FALSE)
baseline <- unlist(baseline, recursive = FALSE)

# Plants one mutant in a fresh copy, builds the package and the test fixture
# against it, and runs the suite. Returns the outcome and what decided it.
# A mutant whose machine code, in the package and in the fixture, is the
# correct code's is equivalent by construction: the suite is not run. A
# planted fault always gets the suite, which must fail on it, and within its
# time: one that stalls the suite is not caught.
try_mutant <- function(m) {
  if (m$id %in% judged$id) {
    return(c("survived", judged$runs_on[judged$id == m$id][[1]], "not run: the record saw it survive on this source", "", ""))
  }
  planted_fault <- isTRUE(m$planted)
  if (planted_fault && for_debug_r(m) && is.na(debug_r_home)) {
    return(c("not run", "debug-r", "needs the debugging R (--debug-r)", "", ""))
  }
  on_debug <- on_debug_r(m)
  where <- r_of(on_debug)
  b <- build_copy(root, file.path(work, m$id), m, if (on_debug) debug_r_home else NA)
  if (!is.null(b$failed)) return(c("did not compile", where, b$failed, "", current_source))
  codes <- vapply(b$so, object_code, "", USE.NAMES = FALSE)
  code <- paste(codes, collapse = "+")
  judge <- function(outcome, detail = "") c(outcome, where, detail, code, current_source)
  if (!planted_fault && identical(codes, baseline[[where]])) return(judge("same object code"))
  suite <- run_suite(b, limit_on[[where]], first = if (planted_fault) m$shown_by else NA)
  switch(suite[[1]],
    passed = judge("survived"),
    failed = judge("killed", suite[[2]]),
    "timed out" = if (!nzchar(suite[[2]])) {
      judge("hung", "ran out of time before any test named itself")
    } else if (planted_fault) {
      judge("hung", paste("ran out of time in", suite[[2]]))
    } else {
      judge("killed", paste("ran out of time in", suite[[2]]))
    }
  )
}

memory <- as.numeric(option("memory"))
cores <- copies_at_once(jobs, if (is.na(memory)) 4e9 else memory)
started <- Sys.time()
cat(sprintf("%d %s of %d, %d at a time\n", length(selected), if (planted_run) "planted faults" else "mutants",
  length(if (planted_run) planted else mutants), cores))
outcomes <- parallel::mclapply(selected, function(m) {
  if (!is.null(earlier[[m$id]])) return(earlier[[m$id]])
  began <- Sys.time()
  o <- tryCatch(try_mutant(m), error = function(e) c("error", "", conditionMessage(e), "", ""))
  unlink(file.path(work, m$id), recursive = TRUE)
  o <- c(o, round(as.numeric(difftime(Sys.time(), began, units = "secs"))))
  if (!is.na(progress_file) && o[[1]] != "error") {
    # One short line, appended: each copy's line lands whole.
    cat(paste(c(m$id, progress_key, gsub("[\t\n]", " ", o)), collapse = "\t"), "\n",
      sep = "", file = progress_file, append = TRUE)
  }
  o
}, mc.cores = cores, mc.preschedule = FALSE)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))

table <- data.frame(
  id = vapply(selected, `[[`, "", "id"),
  mutant = vapply(selected, describe, ""),
  outcome = vapply(outcomes, `[[`, "", 1),
  runs_on = vapply(outcomes, `[[`, "", 2),
  detail = vapply(outcomes, `[[`, "", 3),
  code = vapply(outcomes, `[[`, "", 4),
  source = vapply(outcomes, `[[`, "", 5),
  seconds = as.numeric(vapply(outcomes, `[[`, "", 6)),
  planted = vapply(selected, function(m) isTRUE(m$planted), TRUE),
  stringsAsFactors = FALSE
)
table$listed <- table$id %in% equivalent$id
table$verdict <- mapply(verdict_of, table$outcome, table$listed, table$planted, USE.NAMES = FALSE)
options(width = 250)
shown <- table[!table$verdict %in% c("discarded", "same code"), c("id", "mutant", "runs_on", "seconds", "verdict", "detail")]
print(shown, row.names = FALSE, right = FALSE)
count <- function(v, on = NULL, planted_ones = FALSE) {
  sum(table$planted == planted_ones & table$verdict == v & (is.null(on) | table$runs_on %in% on))
}
judgeable <- c("discarded", "same code", "killed", "equivalent", "SURVIVED", "LISTED BUT KILLED")
if (!planted_run) {
  cat(sprintf(
    "\n%d mutants: %d did not compile, %d compiled to the correct code's machine code, %d killed on Debian's R, %d killed on the debugging R, %d equivalent (listed; %d of them not run again, the record having judged them on this source), %d surviving, %d listed but killed, %d that the run could not judge; %.0f s on %d cores\n",
    sum(!table$planted), count("discarded"), count("same code"), count("killed", "R"), count("killed", "debug-r"),
    count("equivalent"), sum(table$verdict == "equivalent" & startsWith(table$detail, "not run")), count("SURVIVED"),
    count("LISTED BUT KILLED"), sum(!table$planted & !table$verdict %in% judgeable), elapsed, cores
  ))
}
if (planted_run || any(table$planted)) {
  missed <- table[table$planted & table$verdict != "killed", ]
  cat(sprintf("\n%d planted faults: %d killed on Debian's R, %d killed on the debugging R, %d not caught; %.0f s on %d cores\n",
    sum(table$planted), count("killed", "R", TRUE), count("killed", "debug-r", TRUE), nrow(missed), elapsed, cores))
  for (i in seq_len(nrow(missed))) {
    cat(sprintf("planted fault not caught (%s): %s %s\n", missed$verdict[[i]], missed$id[[i]], missed$mutant[[i]]))
  }
}
if (!is.na(option("record"))) {
  commit <- system2("git", c("-C", shQuote(root), "rev-parse", "HEAD"), stdout = TRUE)
  columns <- c("id", "outcome", "runs_on", "seconds", "verdict", "mutant", "code", "source")
  rows <- table[, columns]
  rows$seconds <- as.character(rows$seconds)
  if (nrow(table) == length(mutants)) {
    notes <- sprintf("# full run at %s: %d mutants, %.0f s on %d cores", commit, nrow(table), elapsed, cores)
    if (length(earlier)) {
      notes <- sprintf("%s, in parts (%d of them judged by earlier parts, %.0f s of copies' time)",
        notes, length(earlier), earlier_seconds)
    }
  } else {
    # A re-run of some mutants (after the suite changed) replaces their rows.
    notes <- c(record_notes, sprintf("# %d of them run again at %s, %.0f s on %d cores", nrow(table), commit, elapsed, cores))
    for (column in setdiff(columns, names(recorded))) recorded[[column]] <- ""
    kept <- recorded[!recorded$id %in% rows$id, columns]
    rows <- rbind(kept, rows)[order(match(c(kept$id, rows$id), ids)), ]
  }
  writeLines(notes, record_file)
  suppressWarnings(utils::write.table(rows, record_file,
    sep = "\t", quote = FALSE, row.names = FALSE, append = TRUE
  ))
}
for (i in seq_len(nrow(stale_record))) {
  cat(sprintf("%s in the record, not run again: %s %s\n", stale_record$verdict[[i]], stale_record$id[[i]],
    describe(mutants[[match(stale_record$id[[i]], ids)]])))
}
bad <- !table$verdict %in% c("discarded", "same code", "killed", "equivalent")
if (any(bad) || nrow(stale_record) > 0) quit(status = 1)
