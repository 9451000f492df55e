# Sourced by the benchmarks. Every run, whatever routine it measures, loads
# the same libraries and namespaces: tarvelock (and so Rcpp), the floors
# compiled from bench/floors.c, the cpp11 peer from bench/cpp11_peer.cpp and
# the guard's peer from bench/guard_peer.cpp (both peers linked with
# bench/opaque_call.c). All routines are registered,
# and every row reaches its routine through its registration (a
# RegisteredNativeSymbol, as `useDynLib(.registration = TRUE)` gives
# tarvelock's), so `.Call` dispatches each the same way.

# cpp11 and bench are the benchmarks' own: installed, when missing, into a
# library of their own, never into the user's.
bench_library <- function(packages = c("cpp11", "bench")) {
  lib <- file.path(tools::R_user_dir("tarvelock", "cache"), "bench-library")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing) > 0) {
    message("installing into ", lib, ": ", paste(missing, collapse = ", "))
    install.packages(missing, lib = lib)
  }
  lib
}

# Compiles the floors and the peer once, in a temporary directory, and
# returns the paths of their libraries.
build_peers <- function(bench_dir = "bench") {
  dir <- tempfile("peers")
  dir.create(dir)
  sources <- c(floors = "floors.c", cpp11_peer = "cpp11_peer.cpp", guard_peer = "guard_peer.cpp")
  # The peers' bodies call into a unit of its own, which they cannot inline.
  linked <- list(floors = character(0), cpp11_peer = "opaque_call.c", guard_peer = "opaque_call.c")
  file.copy(file.path(bench_dir, c(sources, "opaque_call.c")), dir)
  includes <- vapply(c("cpp11", "tarvelock", "Rcpp"), function(p) system.file("include", package = p), "")
  flags <- paste(paste0("-I", shQuote(includes)), collapse = " ")
  vapply(names(sources), function(name) {
    lib <- file.path(dir, paste0(name, .Platform$dynlib.ext))
    out <- withr::with_envvar(c(PKG_CPPFLAGS = flags), system2(
      file.path(R.home("bin"), "R"),
      c("CMD", "SHLIB", "-o", shQuote(lib), shQuote(file.path(dir, c(sources[[name]], linked[[name]])))),
      stdout = TRUE, stderr = TRUE
    ))
    if (!file.exists(lib)) stop(sources[[name]], " did not build:\n", paste(out, collapse = "\n"))
    lib
  }, "")
}

# Loads everything and returns each routine measured, by its row name, as a
# native symbol object.
load_routines <- function(peer_libs) {
  loadNamespace("tarvelock")
  floors <- dyn.load(peer_libs[["floors"]])
  peer <- dyn.load(peer_libs[["cpp11_peer"]])
  guard <- dyn.load(peer_libs[["guard_peer"]])
  registered <- function(name, dll) {
    getNativeSymbolInfo(name, dll, withRegistrationInfo = TRUE)
  }
  list(
    "tarvelock" = tarvelock:::`_tarvelock_rcpp_hello_world`,
    "design floor (RNG scope + 3 preserve/release + 1 protect)" =
      registered("floor_preserve", floors),
    "RNG floor (C, GetRNGstate/PutRNGstate)" = registered("floor_rng", floors),
    "plain C floor" = registered("floor_plain", floors),
    "empty .Call" = registered("empty_routine", floors),
    "cpp11 peer" = registered("cpp11_hello_world", peer),
    "guard, no scope: empty body" = registered("guard_empty", guard),
    "cpp11 macros: empty body" = registered("cpp11_empty", peer),
    "guard, no scope: opaque body" = registered("guard_opaque", guard),
    "cpp11 macros: opaque body" = registered("cpp11_opaque", peer),
    "guard, no scope: std::exception" = registered("guard_throw", guard),
    "cpp11 macros: std::exception" = registered("cpp11_throw", peer)
  )
}

# The rows that build tarvelock's list, those whose body returns NULL (empty,
# or calling the opaque function), and those that throw (called inside tryCatch(), in every benchmark alike).
list_rows <- c(
  "tarvelock", "design floor (RNG scope + 3 preserve/release + 1 protect)",
  "RNG floor (C, GetRNGstate/PutRNGstate)", "plain C floor", "cpp11 peer"
)
throwing_row <- function(name) endsWith(name, "std::exception")

# Every list row must return what tarvelock returns, every other body NULL,
# and every throwing row an error condition.
check_routines <- function(routines) {
  expected <- list(c("foo", "bar"), c(0, 1))
  for (name in names(routines)) {
    value <- tryCatch(.Call(routines[[name]]), error = identity)
    ok <- if (name %in% list_rows) {
      identical(value, expected)
    } else if (throwing_row(name)) {
      inherits(value, "error") && identical(conditionMessage(value), "boom")
    } else {
      is.null(value)
    }
    if (!ok) stop(name, " does not return what its row promises")
  }
}
