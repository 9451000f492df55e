# Prints the library that tarvelock and what it needs are installed into:
# the first library on .libPaths() that this user can write to, as R itself
# would pick, or else the user's own library (R_LIBS_USER), created where R
# expects it, so that every later R session finds it too.
writable <- function(dir) file.access(dir, 2L) == 0L
lib <- Filter(writable, .libPaths())[1]
if (is.na(lib)) {
  lib <- path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1]][1])
  if (!nzchar(lib)) stop("R_LIBS_USER is not set, so there is no library of your own to install into")
  if (!dir.exists(lib)) {
    if (!dir.create(lib, recursive = TRUE)) stop("could not create your own library: ", lib)
    message("created your own R library: ", lib)
  }
  message("installing into your own R library: ", lib)
}
cat(normalizePath(lib), "\n", sep = "")
