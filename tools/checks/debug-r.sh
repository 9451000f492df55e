#!/usr/bin/env bash
# Builds the debugging R that the most demanding checks of R packages use,
# from Debian's source package of the R this machine runs, and runs the whole
# test suite on it:
#
#   --enable-strict-barrier, -DPROTECTCHECK   an object R has collected while
#       it was still in use becomes an R error ("unprotected object ...
#       encountered") the moment it is touched, instead of memory that is
#       reused too late for any test to notice
#   --with-valgrind-instrumentation=2, --enable-memory-profiling
#
#   bash tools/checks/debug-r.sh           build (or reuse) it and run the suite on it
#   bash tools/checks/debug-r.sh --home    build (or reuse) it and print its R_HOME
#
# The build is kept in the user's cache, one per R version and set of flags,
# so that a second run reuses it. Rcpp is built by it into a library of its
# own; testthat and withr come from Debian's site library. As root, the
# script adds Debian's source archive to apt's sources and installs the build
# dependencies.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/platform-tools.sh"

debian_site=/usr/lib/R/site-library
config=(--enable-strict-barrier --with-valgrind-instrumentation=2
  --enable-memory-profiling --enable-R-shlib --without-recommended-packages
  --with-x=no --disable-java --with-readline=no)
cflags="-g -O2 -DPROTECTCHECK"
version=$(Rscript -e 'cat(format(getRversion()))')
flags_id=$(printf '%s ' "${config[@]}" "$cflags" | cksum | cut -d ' ' -f 1)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tarvelock/debug-r-$version-$flags_id"
r_home="$cache/install/lib/R"

build_debug_r() {
  [ -f "$cache/r-built" ] && return 0
  echo "== building a debugging R $version in $cache"
  rm -rf "$cache"
  mkdir -p "$cache"
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    # Debian's source archive, from the same places as its packages.
    local sources=/etc/apt/sources.list.d/debian.sources
    if [ -f "$sources" ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d; then
      sed 's/^Types: deb$/Types: deb-src/' "$sources" \
        >/etc/apt/sources.list.d/tarvelock-deb-src.sources
    fi
    apt_install dpkg-dev libcurl4-openssl-dev libbz2-dev liblzma-dev \
      libpcre2-dev zlib1g-dev libicu-dev libdeflate-dev
  fi
  (cd "$cache" && apt-get source -qq "r-base=$(dpkg-query -W -f '${Version}' r-base-core)") \
    >"$cache/source.log" 2>&1 || (cd "$cache" && apt-get source -qq r-base) \
    >>"$cache/source.log" 2>&1 || {
    cat "$cache/source.log"
    echo "could not fetch Debian's source of R (as root, this script adds deb-src to apt's sources)"
    return 1
  }
  local src
  src=$(find "$cache" -maxdepth 1 -type d -name 'r-base-*' | head -n 1)
  (
    cd "$src" &&
      CFLAGS="$cflags" ./configure --prefix="$cache/install" "${config[@]}" &&
      make -j "$(nproc)" &&
      make install
  ) >"$cache/build.log" 2>&1 || {
    tail -n 40 "$cache/build.log"
    echo "the debugging R did not build; its log: $cache/build.log"
    return 1
  }
  rm -rf "$src"
  touch "$cache/r-built"
}

# Rcpp, built by the debugging R into a library of its own, from the
# repositories this machine's R is configured with.
build_rcpp() {
  [ -d "$r_home/rcpp-library/Rcpp" ] && return 0
  local repos
  repos=$(Rscript -e 'cat(deparse(getOption("repos")), sep = "")')
  mkdir -p "$r_home/rcpp-library"
  "$r_home/bin/Rscript" -e "options(repos = $repos)" \
    -e 'install.packages("Rcpp", lib = commandArgs(TRUE)[[1]])' \
    "$r_home/rcpp-library" >"$cache/rcpp.log" 2>&1
  [ -d "$r_home/rcpp-library/Rcpp" ] || { tail -n 20 "$cache/rcpp.log"; return 1; }
}

build_debug_r && build_rcpp || exit 1
install_platform_packages "$debian_site" testthat:r-cran-testthat \
  withr:r-cran-withr || exit 1
if [ "${1:-}" = --home ]; then
  echo "$r_home"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export R_LIBS="$work/lib:$r_home/rcpp-library:$debian_site"
# Nothing else: the debugging R's own defaults would add the machine's site
# library, whose packages (an Rcpp among them) Debian's R built, and with
# one of them on the path the heap bounds of the leak tests no longer hold.
export R_LIBS_SITE="$r_home/site-library" R_LIBS_USER="$r_home/no-user-library"
# A collection there is many times slower: the suite sweeps fewer of the
# points where it makes one happen.
export TARVELOCK_DEBUG_R=true
# CI's planted faults take this run for the correct code's on the debugging
# R (mutants.R --correct-code-passed=debug-r), so it runs the files as their
# runs do: one after another, in one process.
export TESTTHAT_PARALLEL=false
mkdir -p "$work/lib"
cp -r "$root" "$work/tarvelock"
rm -rf "$work/tarvelock/.git" "$work"/tarvelock/src/*.o "$work"/tarvelock/src/*.so
"$r_home/bin/R" CMD INSTALL -l "$work/lib" "$work/tarvelock" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
"$r_home/bin/R" --version | head -n 1
describe_rcpp "$r_home/bin/Rscript"
"$r_home/bin/Rscript" --vanilla "$root/tools/checks/run-tests.R" "$root/tests/testthat"
