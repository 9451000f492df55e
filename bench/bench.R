# What one call of tarvelock's routine costs, in time, against the least a
# routine of its kind can cost and against a cpp11 peer, all measured in one
# process.
#
#   Rscript bench/bench.R        (from the root of the checkout)
#
# Needs tarvelock installed (bash tools/install.sh); installs cpp11 and the
# bench package into a library of the benchmarks' own if they are missing.
source("bench/routines.R")
invisible(bench_library())
routines <- load_routines(build_peers())
check_routines(routines)
options(width = 160)

# A single call takes about a microsecond, close to the timer's own noise on
# a shared machine, so each timed iteration is a compiled loop of `batch`
# calls and every figure below is per call.
batch <- 100L
loop <- compiler::cmpfun(function(symbol, n) for (i in seq_len(n)) .Call(symbol))
# A throwing row is called inside tryCatch(), which costs the same for each.
throwing_loop <- compiler::cmpfun(function(symbol, n) {
  for (i in seq_len(n)) tryCatch(.Call(symbol), error = function(e) NULL)
})
batched <- function(name) {
  symbol <- routines[[name]]
  if (throwing_row(name)) function() throwing_loop(symbol, batch) else function() loop(symbol, batch)
}
# Looked up once: `::` in the loop would be timed too.
wrapper <- tarvelock::rcpp_hello_world
candidates <- c(
  lapply(stats::setNames(nm = names(routines)), batched),
  list(
    "rcpp_hello_world() (the R wrapper)" = compiler::cmpfun(function() {
      for (i in seq_len(batch)) wrapper()
    }),
    "plain R list()" = compiler::cmpfun(function() {
      for (i in seq_len(batch)) list(c("foo", "bar"), c(0, 1))
    })
  )
)

cat(sprintf(
  "R %s, Rcpp %s, cpp11 %s, bench %s, %d cores (%s)\n\n",
  getRversion(), packageVersion("Rcpp"), packageVersion("cpp11"),
  packageVersion("bench"), parallel::detectCores(), utils::sessionInfo()$running
))

# The machine is shared, and its speed drifts by as much as a factor of two
# over seconds. So the candidates are measured in rounds, each round timing
# every candidate once, and each figure is the median over the rounds: a
# slow spell then falls on all candidates alike instead of on one. Each
# ratio is taken within a round, then the median over rounds.
rounds <- 7
runs <- lapply(seq_len(rounds), function(i) {
  bench::mark(
    exprs = lapply(candidates, function(f) bquote(.(f)())),
    iterations = 1000, check = FALSE, filter_gc = TRUE, memory = TRUE
  )
})
per_round <- vapply(runs, function(r) as.numeric(r$median) * 1e9 / batch,
  numeric(length(candidates))
)
rownames(per_round) <- names(candidates)
median_ratio <- function(to) {
  apply(sweep(per_round, 2, per_round[to, ], "/"), 1, stats::median)
}
print(data.frame(
  routine = names(candidates),
  median_ns = round(apply(per_round, 1, stats::median)),
  ratio_to_design_floor = round(median_ratio("design floor (RNG scope + 3 preserve/release + 1 protect)"), 3),
  ratio_to_rng_floor = round(median_ratio("RNG floor (C, GetRNGstate/PutRNGstate)"), 3),
  mem_per_call = format(bench::as_bench_bytes(as.numeric(runs[[1]]$mem_alloc) / batch))
), row.names = FALSE)

# The guard without the scope against cpp11's macros, each ratio taken within
# a round.
pair_ratio <- function(ours, theirs) stats::median(per_round[ours, ] / per_round[theirs, ])
cat(sprintf(
  "\nThe guard without the scope over cpp11's macros: %.3f for an empty body, %.3f for an opaque body, %.3f for a std::exception\n",
  pair_ratio("guard, no scope: empty body", "cpp11 macros: empty body"),
  pair_ratio("guard, no scope: opaque body", "cpp11 macros: opaque body"),
  pair_ratio("guard, no scope: std::exception", "cpp11 macros: std::exception")
))

# Per-call cost over growing numbers of calls, collections included, beside
# the design floor's: anything that piles up from one call to the next shows
# as a figure that rises faster than the floor's.
cat("\nCost per call (ns) over batches of calls, collections included:\n")
per_call <- function(symbol, n) {
  # About 200,000 calls a measurement, and never fewer than two batches.
  run <- bench::mark(loop(symbol, n),
    iterations = max(2, 2e5 / n), filter_gc = FALSE, memory = FALSE
  )
  as.numeric(run$median) * 1e9 / n
}
ours <- routines[["tarvelock"]]
design_floor <- routines[["design floor (RNG scope + 3 preserve/release + 1 protect)"]]
sizes <- 10^(3:6)
scaling <- t(vapply(sizes, function(n) {
  # Alternate the two so that a slow spell falls on both.
  pairs <- replicate(5, c(per_call(ours, n), per_call(design_floor, n)))
  apply(pairs, 1, stats::median)
}, numeric(2)))
print(data.frame(
  calls = format(sizes, big.mark = ",", scientific = FALSE),
  tarvelock = round(scaling[, 1]),
  design_floor = round(scaling[, 2]),
  ratio = round(scaling[, 1] / scaling[, 2], 3)
), row.names = FALSE)
