#!/usr/bin/env bash
# Runs the whole test suite under the memory tools, and the static analysers
# over the native sources and the test fixture. Any finding fails the run.
#
#   bash tools/checks/memory-check.sh [valgrind] [valgrind-broken] [sanitizers]
#                                     [broken-build] [static]
#
# With no arguments it runs all five. valgrind-broken and broken-build plant
# a fault in a copy of the package and fail unless valgrind, or the
# sanitizer build, reports it, so a set-up that quietly stopped seeing
# anything cannot pass.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ $# -gt 0 ] || set -- valgrind valgrind-broken sanitizers broken-build static

source "$root/tools/platform-tools.sh"

use_own_library Rcpp testthat withr || exit 1
install_platform_tools valgrind clang-tidy cppcheck || exit 1
r_include=$(Rscript -e 'cat(R.home("include"))')
rcpp_include=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')

# Installs source tree $1 into library $2 with the flags in Makevars file $3,
# then runs the tests in directory $4 against it; the remaining arguments
# are the command to run R with.
build_and_test() {
  install_tree "$1" "$2" "$3" && run_suite "$2" "$3" "$4" "${@:5}"
}

# An error is a block of stack lines ("at 0x...", "by 0x...") that ends at
# the next bare "==pid==" line. R itself is not the subject here: this
# succeeds when any error's stack passes through the package's library, the
# fixture or their sources, however valgrind names the frame (by object when
# there are no symbols, by source file when there are).
package_frames='(tarvelock|guard_fixture)\.so|(hello_world|registration|guard_fixture)\.cpp|hello_world\.h|call_guard\.h'
valgrind_found_errors() {
  awk -v frames="$package_frames" '
    /^==[0-9]+==    (at|by) 0x/ {inblock=1}
    inblock && $0 ~ frames {found=1}
    /^==[0-9]+== $/ {inblock=0}
    END {exit !found}' "$1"
}

# Runs the suite from source tree $1 (its test directory $3) under valgrind
# memcheck, with the log in $4.
run_valgrind_on() {
  local src=$1 lib=$2 tests=$3 log=$4
  printf 'CXXFLAGS = -g -O0\n' >"$work/valgrind.mk"
  # The leak tests repeat each path 100,000 times to measure growth, which
  # the other builds do; valgrind looks for invalid accesses, and one pass
  # of each path shows those.
  TARVELOCK_UNDER_VALGRIND=true \
    build_and_test "$src" "$lib" "$work/valgrind.mk" "$tests" \
    R -d "valgrind --log-file=$log --track-origins=yes --num-callers=30"
}

run_valgrind() {
  echo "== valgrind memcheck: the whole test suite"
  local log="$work/valgrind.log"
  run_valgrind_on "$root" "$work/lib-valgrind" "$root/tests/testthat" "$log" ||
    return 1
  grep -E 'ERROR SUMMARY|definitely lost' "$log"
  if valgrind_found_errors "$log"; then
    echo "valgrind found errors in tarvelock or the fixture:"
    cat "$log"
    return 1
  fi
  echo "valgrind: no errors in tarvelock or the fixture"
}

# Plants an invalid read in a copy of the routine and fails unless the
# valgrind stage reports it, so that a filter that stopped matching the
# package's frames cannot pass. One test file is enough to call the routine.
run_valgrind_broken() {
  echo "== valgrind on a deliberately broken build"
  local copy="$work/valgrind-broken" log="$work/valgrind-broken.log"
  cp -r "$root" "$copy"
  rm -rf "$copy/.git"
  sed -i 's|^Rcpp::List rcpp_hello_world() {|&\n  { char* p = new char[4]; volatile char c = p[4]; (void)c; delete[] p; }|' \
    "$copy/src/hello_world.cpp"
  grep -q 'new char\[4\]' "$copy/src/hello_world.cpp" || return 1
  mkdir "$copy/tests/one"
  cp "$copy"/tests/testthat/helper-*.R "$copy/tests/testthat/test-hello-world.R" \
    "$copy/tests/one/"
  run_valgrind_on "$copy" "$work/lib-valgrind-broken" "$copy/tests/one" "$log" \
    >"$work/valgrind-broken.out" 2>&1
  if ! valgrind_found_errors "$log"; then
    echo "valgrind did not report the planted invalid read: the stage sees nothing"
    cat "$work/valgrind-broken.out"
    return 1
  fi
  grep -m1 -A3 'Invalid read' "$log"
  echo "valgrind: the planted fault was caught"
}

sanitizer_flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"

# Builds source tree $1 instrumented and runs the suite on it.
run_sanitized() {
  local src=$1 lib=$2
  printf 'CXXFLAGS = -g -O1 %s\nLDFLAGS = -fsanitize=address,undefined\n' \
    "$sanitizer_flags" >"$work/sanitizers.mk"
  # R is not instrumented, so the address sanitizer's run time has to be
  # loaded ahead of everything else; R's own allocations never pass through
  # it, so leak reports would be noise.
  # The files run one after another, in this process: a report from a
  # testthat worker would only show as the worker's death.
  TESTTHAT_PARALLEL=false LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    build_and_test "$src" "$lib" "$work/sanitizers.mk" "$src/tests/testthat" R
}

run_sanitizers() {
  echo "== address and undefined-behaviour sanitizers: the whole test suite"
  run_sanitized "$root" "$work/lib-sanitizers" || return 1
  echo "sanitizers: no findings"
}

run_broken_build() {
  echo "== sanitizers on a deliberately broken build"
  local copy="$work/broken"
  cp -r "$root" "$copy"
  rm -rf "$copy/.git"
  # A write to freed heap memory, on every call of the routine.
  sed -i 's|^Rcpp::List rcpp_hello_world() {|&\n  { char* p = new char[4]; delete[] p; *static_cast<volatile char*>(p) = 1; }|' \
    "$copy/src/hello_world.cpp"
  grep -q 'new char\[4\]' "$copy/src/hello_world.cpp" || return 1
  if run_sanitized "$copy" "$work/lib-broken" >"$work/broken.log" 2>&1; then
    echo "the broken build passed: the sanitizer set-up catches nothing"
    return 1
  fi
  if ! grep -m1 -A3 -E 'ERROR: AddressSanitizer|runtime error:' "$work/broken.log"; then
    echo "the broken build failed, but not with a sanitizer report:"
    cat "$work/broken.log"
    return 1
  fi
  echo "sanitizers: the planted fault was caught"
}

run_static() {
  echo "== compiler warnings, clang-tidy and cppcheck"
  local sources=("$root"/src/*.cpp "$root"/tests/testthat/fixtures/*.cpp)
  local includes=(-isystem "$r_include" -isystem "$rcpp_include"
    -I"$root/inst/include")
  local status=0 f
  for f in "${sources[@]}"; do
    g++ -std=gnu++14 -Wall -Wextra -pedantic -Werror -fpic -O2 \
      "${includes[@]}" -c "$f" -o "$work/warnings.o" || status=1
  done
  clang-tidy --quiet "${sources[@]}" -- -std=gnu++14 "${includes[@]}" \
    >"$work/tidy.log" 2>&1 || status=1
  grep -E 'warning:|error:' "$work/tidy.log" && status=1
  cppcheck --quiet --error-exitcode=1 --inline-suppr \
    --enable=warning,style,performance,portability \
    -I "$root/inst/include" -I "$root/src" "$root/src" \
    "$root/tests/testthat/fixtures" || status=1
  [ "$status" -eq 0 ] && echo "static analysis: no findings"
  return "$status"
}

status=0
for part in "$@"; do
  case "$part" in
    valgrind) run_valgrind || status=1 ;;
    valgrind-broken) run_valgrind_broken || status=1 ;;
    sanitizers) run_sanitizers || status=1 ;;
    broken-build) run_broken_build || status=1 ;;
    static) run_static || status=1 ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
exit "$status"
