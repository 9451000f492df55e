# Sourced by the benchmarks. Every run, whatever routine it measures, loads
# the same libraries and namespaces: tarvelock (and so Rcpp), the floors
# compiled from bench/floors.c and the cpp11 peer from bench/cpp11_peer.cpp.
# All routines are registered, so `.Call` dispatches each at the same cost.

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
  sources <- c(floors = "floors.c", cpp11_peer = "cpp11_peer.cpp")
  file.copy(file.path(bench_dir, sources), dir)
  flags <- paste0("-I", shQuote(system.file("include", package = "cpp11")))
  vapply(names(sources), function(name) {
    lib <- file.path(dir, paste0(name, .Platform$dynlib.ext))
    out <- withr::with_envvar(c(PKG_CPPFLAGS = flags), system2(
      file.path(R.home("bin"), "R"),
      c("CMD", "SHLIB", "-o", shQuote(lib), shQuote(file.path(dir, sources[[name]]))),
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
  list(
    "tarvelock" = tarvelock:::`_tarvelock_rcpp_hello_world`,
    "design floor (RNG scope + 4 preserve/release)" =
      getNativeSymbolInfo("floor_preserve", floors),
    "RNG floor (C, GetRNGstate/PutRNGstate)" =
      getNativeSymbolInfo("floor_rng", floors),
    "plain C floor" = getNativeSymbolInfo("floor_plain", floors),
    "empty .Call" = getNativeSymbolInfo("empty_routine", floors),
    "cpp11 peer" = getNativeSymbolInfo("cpp11_hello_world", peer)
  )
}

# Every row but the empty routine must return what tarvelock returns.
check_routines <- function(routines) {
  expected <- list(c("foo", "bar"), c(0, 1))
  for (name in setdiff(names(routines), "empty .Call")) {
    if (!identical(.Call(routines[[name]]), expected)) {
      stop(name, " does not return tarvelock's list")
    }
  }
}
