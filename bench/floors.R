# Compiles bench/floors.c in a temporary directory and returns its routines as
# native symbol objects, so that `.Call` on them skips any name look-up, as it
# does for tarvelock's own registered routine.
load_floors <- function(bench_dir) {
  dir <- tempfile("floors")
  dir.create(dir)
  file.copy(file.path(bench_dir, "floors.c"), dir)
  out <- system2(
    file.path(R.home("bin"), "R"),
    c("CMD", "SHLIB", shQuote(file.path(dir, "floors.c"))),
    stdout = TRUE, stderr = TRUE
  )
  lib <- file.path(dir, paste0("floors", .Platform$dynlib.ext))
  if (!file.exists(lib)) stop("floors.c did not build:\n", paste(out, collapse = "\n"))
  dll <- dyn.load(lib)
  routines <- c("floor_plain", "floor_rng", "empty_routine")
  stats::setNames(lapply(routines, getNativeSymbolInfo, PACKAGE = dll), routines)
}
