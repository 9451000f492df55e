# Installs, from R's configured repositories, whichever of the packages named
# after the first argument this R does not have yet, into the library that
# the first argument names.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
.libPaths(c(lib, .libPaths()))
pkgs <- args[-1]
missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing) > 0) {
  message("installing: ", paste(missing, collapse = ", "))
  install.packages(missing, lib = lib, Ncpus = max(1L, length(parallel::mcaffinity())))
  still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still) > 0) stop("could not install: ", paste(still, collapse = ", "))
}
