#!/usr/bin/env bash
# Installs what is missing, builds and installs tarvelock from this checkout,
# and prints the list its routine returns. Installs into the first library
# R would use that this user can write to, or else the user's own library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$root/tools/platform-tools.sh"
# R CMD build renders the authors' guide with knitr and markdown, so that
# the installed package carries it (vignette(package = "tarvelock")).
use_own_library Rcpp knitr markdown
cd "$work"
R CMD build --no-manual "$root" >build.log 2>&1 || { cat build.log; exit 1; }
R CMD INSTALL -l "$lib" tarvelock_*.tar.gz >install.log 2>&1 ||
  { cat install.log; exit 1; }
Rscript -e 'print(tarvelock::rcpp_hello_world())'
