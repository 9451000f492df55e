# Instructions per call, counted by callgrind. Each routine is called in a
# loop of 10,000 and of 210,000 calls, in separate R processes that load the
# same libraries whatever they measure; the difference over the window of
# 200,000 calls cancels R's start-up and the loop's set-up, and a window that
# long holds enough collections that one more or fewer moves a figure by
# less than 0.1%. Prints the table, what a throw costs at several depths of
# R's stack, the share of a call that goes to the random-number scope, and
# where tarvelock's instructions above the design floor go, function by
# function, from callgrind's own per-function counts.
#
#   Rscript bench/instructions.R        (from the root of the checkout)
#
# Needs valgrind and tarvelock installed (bash tools/install.sh).
source("bench/routines.R")
invisible(bench_library("cpp11"))
peer_libs <- build_peers()
routines <- load_routines(peer_libs)
check_routines(routines)
options(width = 160)

small <- 10000L
large <- 210000L
window <- large - small
# A throw costs a hundred times a return, and callgrind runs each fifty
# times slower than the machine: a tenth of the window is plenty for them.
scaled <- function(routine, calls) if (throwing_row(routine)) calls %/% 10L else calls

# Runs one routine `calls` times under callgrind; returns the total and the
# self count of every function.
profile <- function(routine, calls, depth = NULL) {
  out <- tempfile("callgrind")
  on.exit(unlink(out))
  log <- system2(
    file.path(R.home("bin"), "R"),
    c(
      "-d", shQuote(paste0("valgrind --tool=callgrind --callgrind-out-file=", out)),
      "--vanilla", "-s", "-f", "bench/call-loop.R", "--args", shQuote(routine), calls, depth
    ),
    stdout = TRUE, stderr = TRUE,
    env = c(
      paste0("TARVELOCK_FLOORS=", shQuote(peer_libs[["floors"]])),
      paste0("TARVELOCK_CPP11_PEER=", shQuote(peer_libs[["cpp11_peer"]])),
      paste0("TARVELOCK_GUARD_PEER=", shQuote(peer_libs[["guard_peer"]])),
      paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
    )
  )
  total <- regmatches(log, regexpr("Collected : [0-9]+", log))
  if (length(total) != 1) stop("no callgrind total for ", routine, ":\n", paste(log, collapse = "\n"))
  annotated <- system2("callgrind_annotate",
    c("--inclusive=no", "--threshold=100", "--show-percs=no", "--auto=no", shQuote(out)),
    stdout = TRUE
  )
  rows <- regmatches(annotated, regexec("^ *([0-9,]+) +(\\S.*)$", annotated))
  rows <- Filter(function(r) length(r) == 3 && !grepl("PROGRAM TOTALS", r[[3]]), rows)
  list(
    total = as.numeric(sub("Collected : ", "", total)),
    functions = stats::setNames(
      as.numeric(gsub(",", "", vapply(rows, `[[`, "", 2))),
      vapply(rows, `[[`, "", 3)
    )
  )
}

jobs <- expand.grid(routine = names(routines), calls = c(small, large), depth = NA_integer_,
  stringsAsFactors = FALSE)
jobs$calls <- mapply(scaled, jobs$routine, jobs$calls)
# The throwing rows again, from the global environment at the bottom of 1,
# 250 and 500 frames: 1,000 throws (1,010 less 10) each.
# Then the same with a user's own sys.calls bound in the global environment.
depths <- c(1L, 250L, 500L)
jobs$bound <- ""
jobs <- rbind(jobs, expand.grid(routine = Filter(throwing_row, names(routines)), calls = c(10L, 1010L),
  depth = depths, bound = c("", "user-sys-calls"), stringsAsFactors = FALSE))
profiles <- parallel::mclapply(seq_len(nrow(jobs)), function(i) {
  profile(jobs$routine[[i]], jobs$calls[[i]],
    if (!is.na(jobs$depth[[i]])) c(jobs$depth[[i]], if (nzchar(jobs$bound[[i]])) jobs$bound[[i]]))
}, mc.cores = max(1L, length(parallel::mcaffinity())), mc.preschedule = FALSE)
in_loop <- is.na(jobs$depth)
deep_profiles <- profiles[!in_loop]
deep_jobs <- jobs[!in_loop, ]
profiles <- profiles[in_loop]
jobs <- jobs[in_loop, ]
of <- function(routine, calls) {
  profiles[[which(jobs$routine == routine & jobs$calls == scaled(routine, calls))]]
}

per_call <- vapply(names(routines), function(r) {
  (of(r, large)$total - of(r, small)$total) / scaled(r, window)
}, 0)
rng_floor <- per_call[["RNG floor (C, GetRNGstate/PutRNGstate)"]]
design_floor <- per_call[["design floor (RNG scope + 3 preserve/release + 1 protect)"]]

cat(sprintf("R %s, Rcpp %s, cpp11 %s; callgrind window of %s calls\n\n",
  getRversion(), packageVersion("Rcpp"), packageVersion("cpp11"),
  format(window, big.mark = ",")
))
print(data.frame(
  routine = list_rows,
  instructions_per_call = round(per_call[list_rows]),
  ratio_to_design_floor = round(per_call[list_rows] / design_floor, 3),
  ratio_to_rng_floor = round(per_call[list_rows] / rng_floor, 3)
), row.names = FALSE)

guard_rows <- setdiff(names(routines), c(list_rows, "empty .Call"))
cat("\nThe guard without the scope beside cpp11's macros (an empty .Call: ",
  round(per_call[["empty .Call"]]), " instructions):\n", sep = "")
print(data.frame(
  routine = guard_rows,
  instructions_per_call = round(per_call[guard_rows]),
  above_empty_call = round(per_call[guard_rows] - per_call[["empty .Call"]])
), row.names = FALSE)

per_throw <- function(bound) {
  sapply(stats::setNames(depths, paste0("D = ", depths)), function(d) {
    vapply(Filter(throwing_row, names(routines)), function(r) {
      total <- function(calls) deep_profiles[[which(deep_jobs$routine == r & deep_jobs$depth == d &
        deep_jobs$calls == calls & deep_jobs$bound == bound)]]$total
      round((total(1010L) - total(10L)) / 1000)
    }, 0)
  })
}
cat("\nA throw evaluated from the global environment at the bottom of D frames of R's stack:\n")
print(per_throw(""))
cat("\nThe same, with a user's sys.calls bound in the global environment:\n")
print(per_throw("user-sys-calls"))

rng_scope <- rng_floor - per_call[["plain C floor"]]
cat(sprintf(
  "\nThe random-number scope (RNG floor minus plain C floor): %.0f instructions, %.0f%% of a call of tarvelock\n",
  rng_scope, 100 * rng_scope / per_call[["tarvelock"]]
))

# Self counts per call over the window, function by function.
function_costs <- function(routine) {
  big <- of(routine, large)$functions
  little <- of(routine, small)$functions
  names_all <- union(names(big), names(little))
  value <- function(x) ifelse(is.na(x[names_all]), 0, x[names_all])
  stats::setNames((value(big) - value(little)) / window, names_all)
}
ours <- function_costs("tarvelock")
floor_costs <- function_costs("design floor (RNG scope + 3 preserve/release + 1 protect)")
both <- union(names(ours), names(floor_costs))
value <- function(x) ifelse(is.na(x[both]), 0, x[both])
difference <- stats::setNames(value(ours) - value(floor_costs), both)
# callgrind names a function "file:function [object]"; inlined code keeps the
# file it came from, which says whose code it is (Rcpp's Shield.h, say).
parts <- regmatches(both, regexec("^([^:]*):(.*?)(?: \\[(.*)\\])?$", both, perl = TRUE))
labels <- vapply(parts, function(p) {
  where <- if (p[[2]] == "???") p[[4]] else p[[2]]
  sprintf("%s  [%s]", p[[3]], basename(where))
}, "")
difference <- tapply(difference, labels, sum)
shown <- difference[abs(difference) >= 5]
shown <- shown[order(-abs(shown))]
cat(sprintf(
  "\nWhere tarvelock's %.0f instructions a call above the design floor go (self counts, per call; functions that differ by 5 or more):\n",
  per_call[["tarvelock"]] - design_floor
))
print(data.frame(
  per_call = round(c(shown, "all other functions" = sum(difference) - sum(shown)), 1),
  check.names = FALSE
))
