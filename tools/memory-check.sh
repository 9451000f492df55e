#!/usr/bin/env bash
# Runs the whole test suite under the memory tools, and the static analysers
# over the native sources and the test fixture. Any finding fails the run.
#
#   bash tools/memory-check.sh [valgrind] [sanitizers] [broken-build] [static]
#
# With no arguments it runs all four. broken-build plants a use-after-free
# in a copy of the package and fails unless the sanitizer build reports it,
# so a set-up that silently stopped instrumenting anything cannot pass.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ $# -gt 0 ] || set -- valgrind sanitizers broken-build static

source "$root/tools/platform-tools.sh"

lib=$(Rscript "$root/tools/user-library.R") || exit 1
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
Rscript "$root/tools/install-deps.R" "$lib" Rcpp testthat withr || exit 1
install_platform_tools valgrind clang-tidy cppcheck || exit 1
r_include=$(Rscript -e 'cat(R.home("include"))')
rcpp_include=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')

# Installs source tree $1 into library $2 with the flags in Makevars file $3,
# then runs the test suite from that tree against it; the remaining
# arguments are the command to run R with. R CMD SHLIB reads the same
# Makevars, so the test fixture is built with the same flags.
build_and_test() {
  local src=$1 lib=$2
  local -x R_MAKEVARS_USER=$3
  shift 3
  mkdir -p "$lib"
  R CMD INSTALL --preclean --no-test-load -l "$lib" "$src" \
    >"$lib.install.log" 2>&1 || { cat "$lib.install.log"; return 1; }
  R_LIBS="$lib:$R_LIBS" "$@" --vanilla -s -f "$root/tools/run-tests.R" \
    --args "$src/tests/testthat"
}

run_valgrind() {
  echo "== valgrind memcheck: the whole test suite"
  printf 'CXXFLAGS = -g -O0\n' >"$work/valgrind.mk"
  local log="$work/valgrind.log"
  build_and_test "$root" "$work/lib-valgrind" "$work/valgrind.mk" \
    R -d "valgrind --log-file=$log --track-origins=yes --num-callers=30" ||
    return 1
  grep -E 'ERROR SUMMARY|definitely lost' "$log"
  # R itself is not the subject here: fail on any error whose stack passes
  # through the package's library or the fixture.
  # An error is a block of stack lines ("at 0x...", "by 0x...") that ends
  # at the next bare "==pid==" line.
  if awk '/^==[0-9]+==    (at|by) 0x/ {inblock=1}
          inblock && /(tarvelock|guard_fixture)\.so/ {found=1}
          /^==[0-9]+== $/ {inblock=0}
          END {exit !found}' "$log"; then
    echo "valgrind found errors in tarvelock or the fixture:"
    cat "$log"
    return 1
  fi
  echo "valgrind: no errors in tarvelock or the fixture"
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
  LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    build_and_test "$src" "$lib" "$work/sanitizers.mk" R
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
    sanitizers) run_sanitizers || status=1 ;;
    broken-build) run_broken_build || status=1 ;;
    static) run_static || status=1 ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
exit "$status"
