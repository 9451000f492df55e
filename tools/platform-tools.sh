# Sourced by the scripts in tools/ and tools/checks/: the programs they need
# beyond R come from the platform's packages, and the R packages from R's
# repositories, into a library this user can write to.
tools_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Installs each named program that is missing, when run as root on a machine
# with apt-get. A program is named as program:package where its package has
# another name. Fails, saying what is missing, if any is still missing
# afterwards.
install_platform_tools() {
  local tool status=0
  for tool in "$@"; do
    command -v "${tool%%:*}" >/dev/null && continue
    apt_install "${tool#*:}"
    command -v "${tool%%:*}" >/dev/null || {
      echo "${tool%%:*} is not installed (Debian: apt-get install ${tool#*:}, as root)" >&2
      status=1
    }
  done
  return "$status"
}

# Installs each R package named after $1 that is missing from the library
# $1, from Debian's packages, as install_platform_tools does for programs:
# each is named as package:debian-package.
install_platform_packages() {
  local site=$1 package status=0
  shift
  for package in "$@"; do
    [ -d "$site/${package%%:*}" ] && continue
    apt_install "${package#*:}"
    [ -d "$site/${package%%:*}" ] || {
      echo "${package%%:*} is not in $site (Debian: apt-get install ${package#*:}, as root)" >&2
      status=1
    }
  done
  return "$status"
}

# apt's package lists are refreshed once per script, not once per package.
# CI's two lanes may install at the same time, and apt refuses to run while
# another apt holds its lock: so each waits for the other's turn.
apt_updated=no
apt_install() {
  [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null || return 0
  local lock="${TMPDIR:-/tmp}/tarvelock-apt.lock"
  if [ "$apt_updated" = no ]; then
    flock "$lock" apt-get update -qq >/dev/null 2>&1 && apt_updated=yes
  fi
  flock "$lock" apt-get install -y -qq --no-install-recommends "$@" >/dev/null 2>&1
}

# Sets `lib` to the library that tarvelock and what it needs go into (see
# user-library.R), puts it first on R_LIBS for every R started from here on,
# and installs there whichever of the named R packages is missing.
use_own_library() {
  lib=$(Rscript "$tools_dir/user-library.R") || return 1
  export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
  Rscript "$tools_dir/install-deps.R" "$lib" "$@"
}

# Installs source tree $1 into library $2 with the flags in Makevars file $3;
# the rest are extra R CMD INSTALL arguments. Built in place, so the object
# files stay in $1/src for a caller to inspect.
install_tree() {
  local src=$1 lib=$2 makevars=$3
  shift 3
  mkdir -p "$lib"
  R_MAKEVARS_USER=$makevars R CMD INSTALL --preclean --no-test-load "$@" \
    -l "$lib" "$src" >"$lib.install.log" 2>&1 ||
    { cat "$lib.install.log"; return 1; }
}

# Runs the tests in directory $3 against the tarvelock in library $1, with
# the Makevars file $2 (R CMD SHLIB reads it, so the test fixture is built
# with the same flags); the rest is the command to run R with, R by default.
run_suite() {
  local lib=$1 tests=$3
  local -x R_MAKEVARS_USER=$2
  shift 3
  [ $# -gt 0 ] || set -- R
  R_LIBS="$lib:$R_LIBS" "$@" --vanilla -s -f "$tools_dir/checks/run-tests.R" \
    --args "$tests"
}

# Says which Rcpp the R started by $1 (Rscript by default) sees, and where.
describe_rcpp() {
  "${1:-Rscript}" -e \
    'cat("Rcpp", format(packageVersion("Rcpp")), "from", dirname(find.package("Rcpp")), "\n")'
}

# Runs a command with a time limit of $1 seconds, so that a hang fails with
# a message that names $2 instead of stopping everything. Exit status 124
# means the limit was reached.
with_time_limit() {
  local limit=$1 what=$2 status
  shift 2
  if command -v timeout >/dev/null; then
    timeout --kill-after=30 "$limit" "$@"
  else
    "$@"
  fi
  status=$?
  [ "$status" -eq 124 ] && echo "$what ran out of its $limit seconds" >&2
  return "$status"
}
