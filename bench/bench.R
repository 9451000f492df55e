# What one call of tarvelock's routine costs, against the least R allows.
#
#   Rscript bench/bench.R        (from the root of the checkout)
#
# Needs tarvelock installed (bash tools/install.sh) and the bench package.
source("bench/floors.R")
library(tarvelock)
options(width = 120)

floors <- load_floors("bench")
ours <- tarvelock:::`_tarvelock_rcpp_hello_world`

# A single call takes about a microsecond, close to the timer's own noise on
# a shared machine, so each timed iteration is a compiled loop of `batch`
# calls and every figure below is per call.
batch <- 100L
batched <- function(call) {
  call <- substitute(call)
  body <- bquote(for (i in seq_len(.(batch))) .(call))
  compiler::cmpfun(eval(call("function", NULL, body), parent.frame()))
}
floor_plain <- floors$floor_plain
floor_rng <- floors$floor_rng
empty_routine <- floors$empty_routine
candidates <- list(
  "rcpp_hello_world()" = batched(rcpp_hello_world()),
  ".Call(registered symbol)" = batched(.Call(ours)),
  "plain R list()" = batched(list(c("foo", "bar"), c(0, 1))),
  "C floor" = batched(.Call(floor_plain)),
  "C floor + RNG scope" = batched(.Call(floor_rng)),
  "empty .Call" = batched(.Call(empty_routine))
)

cat(sprintf(
  "R %s, Rcpp %s, bench %s, %d cores (%s)\n\n",
  getRversion(), packageVersion("Rcpp"), packageVersion("bench"),
  parallel::detectCores(), utils::sessionInfo()$running
))

# The machine is shared, and its speed drifts by as much as a factor of two
# over seconds. So the candidates are measured in rounds, each round timing
# every candidate once, and each figure is the median over the rounds: a
# slow spell then falls on all candidates alike instead of on one.
rounds <- 7
measure_round <- function() {
  bench::mark(
    exprs = lapply(candidates, function(f) bquote(.(f)())),
    iterations = 1000,
    check = FALSE,
    filter_gc = TRUE,
    memory = TRUE
  )
}
runs <- lapply(seq_len(rounds), function(i) measure_round())
median_ns <- apply(
  vapply(runs, function(r) as.numeric(r$median) * 1e9 / batch, numeric(length(candidates))),
  1, stats::median
)
names(median_ns) <- names(candidates)
ratios <- vapply(runs, function(r) {
  m <- as.numeric(r$median)
  m / m[names(candidates) == "C floor + RNG scope"]
}, numeric(length(candidates)))
mem_bytes <- as.numeric(runs[[1]]$mem_alloc) / batch

table <- data.frame(
  expression = names(candidates),
  median_ns = round(median_ns),
  mem_per_call = format(bench::as_bench_bytes(mem_bytes)),
  ratio_to_rng_floor = round(apply(ratios, 1, stats::median), 3),
  iterations_kept = vapply(seq_along(candidates), function(i) {
    sum(vapply(runs, function(r) r$n_itr[[i]], 0L))
  }, 0L)
)
print(table, row.names = FALSE)
ratio <- table$ratio_to_rng_floor[table$expression == ".Call(registered symbol)"]
cat(sprintf(
  "\n.Call(registered symbol) / C floor + RNG scope = %.3f (target <= 1.15)\n",
  ratio
))

# Per-call cost over growing numbers of calls, collections included, beside
# the random-number floor's: anything that piles up from one call to the next
# shows as a figure that rises faster than the floor's.
cat("\nCost per call (ns) over batches of calls, collections included:\n")
loop <- compiler::cmpfun(function(symbol, n) for (i in seq_len(n)) .Call(symbol))
per_call <- function(symbol, n) {
  # About 200,000 calls a measurement, and never fewer than two batches.
  run <- bench::mark(loop(symbol, n),
    iterations = max(2, 2e5 / n), filter_gc = FALSE, memory = FALSE
  )
  as.numeric(run$median) * 1e9 / n
}
sizes <- 10^(3:6)
scaling <- t(vapply(sizes, function(n) {
  # Alternate the two so that a slow spell falls on both.
  pairs <- replicate(5, c(per_call(ours, n), per_call(floor_rng, n)))
  apply(pairs, 1, stats::median)
}, numeric(2)))
print(data.frame(
  calls = format(sizes, big.mark = ",", scientific = FALSE),
  registered_symbol = round(scaling[, 1]),
  rng_floor = round(scaling[, 2]),
  ratio = round(scaling[, 1] / scaling[, 2], 3)
), row.names = FALSE)
