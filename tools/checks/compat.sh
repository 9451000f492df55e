#!/usr/bin/env bash
# Runs the whole test suite on each of the builds that users have:
#
#   gcc          the default build, with Rcpp from R's repositories
#   clang        the package and the test fixture built by clang++
#   lto          gcc with link-time optimisation
#   debian-rcpp  the default build, with Debian's r-cran-rcpp as the only
#                Rcpp that R can see
#
#   bash tools/checks/compat.sh [gcc] [clang] [lto] [debian-rcpp]
#
# With no arguments it runs all four. Each build prints its compiler, the
# compiler's version and the Rcpp it ran against, then the suite's tally.
# Missing compilers and Debian's Rcpp are installed when run as root.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ $# -gt 0 ] || set -- gcc clang lto debian-rcpp

source "$root/tools/platform-tools.sh"

use_own_library Rcpp testthat withr || exit 1
# Debian installs its R packages here, and R finds them after the site
# library that CRAN installs go to.
debian_site=/usr/lib/R/site-library

# Installs a copy of this checkout into a library of its own, built with the
# Makevars file $2 (R CMD SHLIB reads it too, so the fixture is built the
# same way), checks the object files with the test $3 so that a build that
# silently fell back to the default cannot pass, then runs the suite. $1
# names the build, $4 is its C++ compiler; the rest are extra R CMD INSTALL
# arguments.
run_build() {
  local name=$1 makevars=$2 built_as=$3 cxx=$4
  shift 4
  local src="$work/$name/src" plib="$work/$name/lib"
  mkdir -p "$work/$name"
  cp -r "$root" "$src"
  rm -rf "$src/.git" "$src"/src/*.o "$src"/src/*.so
  install_tree "$src" "$plib" "$makevars" "$@" || return 1
  if ! "$built_as" "$src"/src/*.o; then
    echo "== $name: the objects were not built as this build asks"
    return 1
  fi
  echo "== $name: $($cxx --version | head -n 1)"
  R_LIBS="$plib:$R_LIBS" describe_rcpp
  run_suite "$plib" "$makevars" "$src/tests/testthat" \
    with_time_limit 900 "the $name build's test suite" R \
    >"$work/$name/tests.log" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || tail -n 60 "$work/$name/tests.log"
  echo "$name: $(tail -n 1 "$work/$name/tests.log")"
  return "$status"
}

# grep reads all of readelf's output (no -q): stopping early would kill
# readelf with SIGPIPE, and pipefail would count that as no match.
built_by_gcc() { readelf -p .comment "$@" | grep 'GCC:' >/dev/null; }
built_by_clang() { readelf -p .comment "$@" | grep 'clang version' >/dev/null; }
built_with_lto() { readelf -S "$@" | grep '\.gnu\.lto_' >/dev/null; }

empty_makevars="$work/empty.mk"
: >"$empty_makevars"

run_gcc() { run_build gcc "$empty_makevars" built_by_gcc g++; }

run_clang() {
  install_platform_tools clang++:clang || return 1
  printf '%s\n' 'CXX = clang++ -std=gnu++14' 'CXX11 = clang++' \
    'CXX14 = clang++' 'CXX17 = clang++' >"$work/clang.mk"
  run_build clang "$work/clang.mk" built_by_clang clang++
}

run_lto() {
  # Debian's R was configured without LTO flags, so --use-LTO alone would
  # change nothing: the flags are given here, and `LTO` is set as well for
  # R CMD SHLIB, which builds the fixture without --use-LTO. Debian's link
  # line leaves out LTO_LD, so the link gets the flag through LDFLAGS.
  printf '%s\n' 'LTO_OPT = -flto=auto' 'LTO = $(LTO_OPT)' \
    'LDFLAGS = -Wl,-z,relro -flto=auto' >"$work/lto.mk"
  run_build lto "$work/lto.mk" built_with_lto g++ --use-LTO
}

run_debian_rcpp() {
  # The suite's own dependencies must come from Debian too.
  install_platform_packages "$debian_site" Rcpp:r-cran-rcpp \
    testthat:r-cran-testthat withr:r-cran-withr || return 1
  # Debian's site file always puts CRAN's site library first, and the user's
  # own library may hold another Rcpp: so neither file nor library is read.
  : >"$work/empty.Renviron"
  mkdir -p "$work/no-user-library"
  R_ENVIRON="$work/empty.Renviron" R_ENVIRON_USER="$work/empty.Renviron" \
    R_LIBS_SITE="$debian_site" R_LIBS_USER="$work/no-user-library" R_LIBS= \
    run_build debian-rcpp "$empty_makevars" built_by_gcc g++
}

status=0
for build in "$@"; do
  case "$build" in
    gcc) run_gcc || status=1 ;;
    clang) run_clang || status=1 ;;
    lto) run_lto || status=1 ;;
    debian-rcpp) run_debian_rcpp || status=1 ;;
    *) echo "unknown build: $build" >&2; exit 2 ;;
  esac
done
exit "$status"
