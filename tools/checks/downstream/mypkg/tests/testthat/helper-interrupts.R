# The user's Ctrl-C, sent for real: a child R process calls
# draw_in_blocks(n, size) over and over, and this process sends it one
# SIGINT a call, at a random time into it.

# Runs in the child. Interrupts are held off but within the calls, so that
# each signal lands in the call it was aimed at or, when that call ended
# first, in the wait after it. After every call it replays, from the seed
# before the call, as many uniforms as the routine says it drew, and notes
# whether that gives the seed the call left. At each of the `marks` it notes
# R's cells in use after a full collection, and the heap in use.
interrupted_calls <- function(n, size, marks) {
  library(mypkg)
  say <- function(...) {
    cat(..., "\n", sep = "")
    flush(stdout())
  }
  in_use <- function() c(gc(full = TRUE)[, 1], heap = mypkg:::heap_in_use())
  set.seed(42)
  took <- vapply(1:5, function(i) system.time(draw_in_blocks(n, size))[["elapsed"]], 0)
  say("a call takes ", stats::median(took))

  rounds <- max(marks)
  interrupted <- logical(rounds)
  drawn <- numeric(rounds)
  kept <- logical(rounds)
  usage <- list()
  suspendInterrupts(for (i in seq_len(rounds)) {
    seed <- .Random.seed
    before <- draws_made()
    say("calling")
    interrupted[[i]] <- tryCatch(allowInterrupts({
      draw_in_blocks(n, size)
      FALSE
    }), interrupt = function(e) TRUE)
    if (!interrupted[[i]]) {
      tryCatch(allowInterrupts(Sys.sleep(60)), interrupt = function(e) NULL)
    }
    drawn[[i]] <- draws_made() - before
    left <- .Random.seed
    assign(".Random.seed", seed, globalenv())
    stats::runif(drawn[[i]])
    kept[[i]] <- identical(left, .Random.seed)
    if (i %in% marks) usage[[as.character(i)]] <- in_use()
    say("done")
  })
  list(
    interrupted = interrupted, drawn = drawn, kept = kept, usage = usage,
    held = mypkg:::exceptions_held()
  )
}

# Starts the child and sends it max(marks) SIGINTs, each after it says it is
# calling, at a uniform time within a call's length, then waits for it to
# say the call is done. Stops after `timeout` seconds in all, killing the
# child. Returns the child's value, or stops with what it printed.
interrupt_calls <- function(n, size, marks, timeout = 150) {
  deadline <- Sys.time() + timeout
  # R prints a newline to stderr for each interrupt that no handler of the
  # child's catches (Rcpp::checkUserInterrupt() has R look for one at top
  # level), so stderr goes apart.
  errors <- tempfile("child", fileext = ".txt")
  child <- callr::r_bg(interrupted_calls, list(n = n, size = size, marks = marks),
    libpath = .libPaths(), env = c(callr::rcmd_safe_env(), R_TESTS = ""),
    stdout = "|", stderr = errors, supervise = TRUE
  )
  on.exit({
    if (child$is_alive()) child$kill()
    unlink(errors)
  })
  said <- function() {
    paste(c(child$read_output_lines(), readLines(errors, warn = FALSE)), collapse = "\n")
  }
  printed <- character()
  next_line <- function() {
    repeat {
      if (length(printed) > 0) {
        line <- printed[[1]]
        printed <<- printed[-1]
        return(line)
      }
      left <- as.numeric(deadline - Sys.time(), units = "secs")
      if (left <= 0 || !child$is_alive() && !child$is_incomplete_output()) {
        stop("the child said nothing more in time: ", said())
      }
      child$poll_io(min(1000, ceiling(left * 1000)))
      printed <<- c(printed, child$read_output_lines())
    }
  }
  window <- as.numeric(sub("^a call takes ", "", next_line()))
  delays <- withr::with_preserve_seed(stats::runif(max(marks), 0, window))
  for (delay in delays) {
    line <- next_line()
    if (line != "calling") stop("the child said: ", line, "\n", said())
    Sys.sleep(delay)
    tools::pskill(child$get_pid(), tools::SIGINT)
    line <- next_line()
    if (line != "done") stop("the child said: ", line, "\n", said())
  }
  child$wait(max(1, as.numeric(deadline - Sys.time(), units = "secs")) * 1000)
  if (child$is_alive()) stop("the child did not finish in time: ", said())
  child$get_result()
}
