# Instructions per call, counted by callgrind: each routine is called in a
# loop of n and of 21n calls in separate R processes, and the difference over
# 20n cancels R's start-up and the loop's set-up.
#
#   Rscript bench/instructions.R        (from the root of the checkout)
#
# Needs valgrind and tarvelock installed.
source("bench/floors.R")

n <- 1000L
# Each callgrind run loads the library that was built here.
floors_lib <- load_floors("bench")$floor_rng$dll[["path"]]

instructions <- function(routine, calls) {
  out_file <- tempfile("callgrind")
  output <- run_under_callgrind(routine, calls, out_file)
  total <- regmatches(output, regexpr("Collected : [0-9]+", output))
  if (length(total) != 1) stop("no callgrind total for ", routine, ":\n", paste(output, collapse = "\n"))
  as.numeric(sub("Collected : ", "", total))
}

run_under_callgrind <- function(routine, calls, out_file) {
  system2(
    file.path(R.home("bin"), "R"),
    c(
      "-d", shQuote(paste0("valgrind --tool=callgrind --callgrind-out-file=", out_file)),
      "--vanilla", "-s", "-f", "bench/call-loop.R", "--args", routine, calls
    ),
    stdout = TRUE, stderr = TRUE,
    env = paste0("TARVELOCK_FLOORS=", shQuote(floors_lib))
  )
}

routines <- c(
  ".Call(registered symbol)" = "tarvelock",
  "C floor + RNG scope" = "floor_rng",
  "C floor" = "floor_plain",
  "empty .Call" = "empty_routine"
)
per_call <- vapply(routines, function(routine) {
  (instructions(routine, 21L * n) - instructions(routine, n)) / (20 * n)
}, 0)

table <- data.frame(
  routine = names(routines),
  instructions_per_call = round(per_call),
  ratio_to_rng_floor = round(per_call / per_call[["C floor + RNG scope"]], 3)
)
print(table, row.names = FALSE)
cat(sprintf(
  "\nAbove the random-number floor: %.0f instructions per call\n",
  per_call[[".Call(registered symbol)"]] - per_call[["C floor + RNG scope"]]
))
