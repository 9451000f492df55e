#!/usr/bin/env bash
# Installs what is missing, builds and installs tarvelock from this checkout,
# and prints the list its routine returns.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

Rscript "$root/tools/install-deps.R" Rcpp
cd "$work"
R CMD build --no-manual "$root" >build.log 2>&1 || { cat build.log; exit 1; }
R CMD INSTALL tarvelock_*.tar.gz >install.log 2>&1 || { cat install.log; exit 1; }
Rscript -e 'print(tarvelock::rcpp_hello_world())'
