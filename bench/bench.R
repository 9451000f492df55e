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

timings <- bench::mark(
  exprs = lapply(candidates, function(f) bquote(.(f)())),
  iterations = 5000,
  check = FALSE,
  filter_gc = TRUE,
  memory = TRUE
)

median_ns <- as.numeric(timings$median) * 1e9 / batch
floor_ns <- median_ns[names(candidates) == "C floor + RNG scope"]
table <- data.frame(
  expression = names(candidates),
  median_ns = round(median_ns),
  mem_per_call = format(bench::as_bench_bytes(as.numeric(timings$mem_alloc) / batch)),
  ratio_to_rng_floor = round(median_ns / floor_ns, 3),
  iterations_kept = timings$n_itr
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
  run <- bench::mark(loop(symbol, n), iterations = 5, filter_gc = FALSE, memory = FALSE)
  as.numeric(run$median) * 1e9 / n
}
sizes <- 10^(3:6)
ours_ns <- vapply(sizes, function(n) per_call(ours, n), 0)
floor_ns <- vapply(sizes, function(n) per_call(floor_rng, n), 0)
print(data.frame(
  calls = format(sizes, big.mark = ",", scientific = FALSE),
  registered_symbol = round(ours_ns),
  rng_floor = round(floor_ns),
  ratio = round(ours_ns / floor_ns, 3)
), row.names = FALSE)
