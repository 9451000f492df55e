#!/usr/bin/env bash
# Builds tools/checks/downstream/mypkg, a package that uses tarvelock's guard
# only as the authors' guide (vignettes/authors-guide.Rmd) tells package
# authors to, against this checkout's tarvelock:
#
#   1. installs tarvelock from this checkout into a library of its own;
#   2. compiles each of mypkg's source files with g++ and with clang++, under
#      C++11, C++14, C++17 and C++20, -Wall -Wextra -pedantic, R's and Rcpp's
#      headers taken as system headers, and fails on any warning: one can
#      then only point into tarvelock's header or into mypkg's own code, the
#      recipe's;
#   3. installs mypkg and reads its library's dynamic symbol table: it must
#      hold none of the guard's symbols and no GNU unique symbol (which
#      would keep the library mapped after dyn.unload()); it prints how many
#      symbols the library exports;
#   4. prints what one registered routine costs to build, through the guard
#      and on Rcpp.h alone (time and text size);
#   5. runs R CMD build and R CMD check --as-cran (offline) on mypkg, which
#      runs its tests, and fails on any ERROR, WARNING or NOTE. One of them
#      sends 1,000 real SIGINTs into a routine that allocates as it loops,
#      in a child R process (about 35 s).
#
# Each check first proves that it can fail: a copy of mypkg registered with
# a bare reinterpret_cast must draw a compiler warning, a copy that calls
# std::to_string must show a GNU unique symbol, and a copy whose NAMESPACE
# imports nothing from Rcpp must draw R CMD check's note.
#
#   bash tools/checks/downstream.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/tools/platform-tools.sh"

use_own_library Rcpp testthat withr callr || exit 1
install_platform_tools clang++:clang || exit 1
status=0

lib="$work/lib"
cp -r "$root" "$work/tarvelock"
rm -rf "$work/tarvelock/.git" "$work"/tarvelock/src/*.o "$work"/tarvelock/src/*.so
install_tree "$work/tarvelock" "$lib" /dev/null || exit 1
export R_LIBS="$lib:$R_LIBS"
R_LIBS="$lib:$R_LIBS" Rscript -e 'cat("tarvelock", format(packageVersion("tarvelock")), "from", find.package("tarvelock"), "\n")'

include_flags=(
  -isystem "$(Rscript -e 'cat(R.home("include"))')"
  -isystem "$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')"
  -I "$(Rscript -e 'cat(system.file("include", package = "tarvelock"))')"
)

# Compiles $3 with the compiler $1 under the standard $2; prints its
# warnings and fails on any.
compile_quietly() {
  local cxx=$1 std=$2 source=$3 out
  out=$("$cxx" -std="$std" -Wall -Wextra -pedantic -fsyntax-only \
    "${include_flags[@]}" "$source" 2>&1) || { echo "$out"; return 2; }
  if grep -q 'warning:' <<<"$out"; then
    echo "$out"
    return 1
  fi
}

mypkg="$root/tools/checks/downstream/mypkg"
# A routine with an argument registered by hand, as it used to be written:
# g++ warns (-Wcast-function-type), and the check must see it.
broken="$work/broken-registration.cpp"
cat "$mypkg/src/registration.cpp" - >"$broken" <<'EOF'
extern "C" SEXP mypkg_by_hand(SEXP x) { return x; }
const R_CallMethodDef* by_hand_routines() {
  static const R_CallMethodDef routines[] = {
      {"mypkg_by_hand", reinterpret_cast<DL_FUNC>(&mypkg_by_hand), 1},
      {nullptr, nullptr, 0}};
  return routines;
}
EOF
cp "$mypkg/src/routines.h" "$work/"
if compile_quietly g++ gnu++14 "$broken" >"$work/broken.log" ||
  ! grep -q 'Wcast-function-type' "$work/broken.log"; then
  echo "== warnings: the planted cast drew no warning from g++"
  cat "$work/broken.log"
  status=1
else
  echo "== warnings: the planted cast was caught"
fi
for cxx in g++ clang++; do
  for std in gnu++11 gnu++14 gnu++17 gnu++20; do
    warned=0
    for src in "$mypkg"/src/*.cpp; do
      compile_quietly "$cxx" "$std" "$src" || warned=1
    done
    if [ "$warned" -eq 0 ]; then
      echo "== warnings: none from $($cxx --version | head -n 1), $std"
    else
      echo "== warnings: $cxx warned on mypkg under $std"
      status=1
    fi
  done
done

# What the guard costs an author's build: one routine registered through
# TARVELOCK_CALL_METHOD, against the same routine on Rcpp.h alone with its
# own try/catch, each built by R CMD SHLIB with R's flags three times;
# prints the median build time and the library's text size. A figure, not
# a check: the guard's inline error paths are generated in every unit that
# includes it, and they are most of the difference.
cat >"$work/one_guard.cpp" <<'EOF'
#include <tarvelock/call_guard.h>
SEXP one() { return R_NilValue; }
static const R_CallMethodDef routines[] = {TARVELOCK_CALL_METHOD("one", one),
                                           {nullptr, nullptr, 0}};
extern "C" void R_init_one_guard(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
}
EOF
cat >"$work/one_rcpp.cpp" <<'EOF'
#include <Rcpp.h>
#include <R_ext/Rdynload.h>
static SEXP one_body() { return R_NilValue; }
extern "C" SEXP one() {
  try {
    return one_body();
  } catch (std::exception& e) {
    Rf_error("%s", e.what());
  } catch (...) {
    Rf_error("c++ exception (unknown reason)");
  }
  return R_NilValue;
}
static const R_CallMethodDef routines[] = {{"one", (DL_FUNC)&one, 0},
                                           {nullptr, nullptr, 0}};
extern "C" void R_init_one_rcpp(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
}
EOF
for unit in one_rcpp one_guard; do
  times=()
  for run in 1 2 3; do
    rm -f "$work/$unit.o" "$work/$unit.so"
    start=$(date +%s%N)
    if ! (cd "$work" && PKG_CPPFLAGS="${include_flags[*]}" R CMD SHLIB "$unit.cpp" >"$unit.log" 2>&1); then
      cat "$work/$unit.log"
      status=1
      continue 2
    fi
    times+=($((($(date +%s%N) - start) / 1000000)))
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
  # size's "text": code and read-only data, as the library maps them.
  text=$(size "$work/$unit.so" | awk 'NR == 2 { print $1 }')
  echo "== build: $unit.cpp, R CMD SHLIB in $median ms (median of 3), text $text B"
done

# Installs the package in directory $1 and prints its library's dynamic
# symbols, demangled, one a line.
library_symbols() {
  local pkg=$1 into
  into=$(mktemp -d "$work/symbols.XXXXXX")
  install_tree "$pkg" "$into" /dev/null || return 2
  nm -D --defined-only -C "$into/mypkg/libs/mypkg.so"
}

# Fails when the symbols in file $1 hold one of the guard's or a GNU unique
# one, and says which.
symbols_clean() {
  local found
  found=$(grep -E 'tarvelock::| u ' "$1")
  [ -z "$found" ] && return 0
  echo "$found"
  return 1
}

unique="$work/unique/mypkg"
mkdir -p "$(dirname "$unique")"
cp -r "$mypkg" "$unique"
cat >>"$unique/src/arguments.cpp" <<'EOF'
std::string mypkg_count_text(int n) { return std::to_string(n); }
EOF
if ! library_symbols "$unique" >"$work/unique.symbols" ||
  symbols_clean "$work/unique.symbols" >/dev/null; then
  echo "== symbols: the planted std::to_string showed no GNU unique symbol"
  status=1
else
  echo "== symbols: the planted std::to_string was caught"
fi
if library_symbols "$mypkg" >"$work/mypkg.symbols" &&
  symbols_clean "$work/mypkg.symbols"; then
  echo "== symbols: mypkg's library exports $(wc -l <"$work/mypkg.symbols") dynamic symbols, none of the guard's and no GNU unique one"
else
  echo "== symbols: mypkg's library exports what it must not"
  status=1
fi

# Builds and checks the package in directory $1, in its own directory, with
# R CMD check's further arguments after it; prints the check's problems and
# its status line.
check_package() {
  local pkg=$1 dir
  shift
  dir=$(mktemp -d "$work/check.XXXXXX")
  (cd "$dir" && R CMD build --no-manual "$pkg" >build.log 2>&1) ||
    { cat "$dir/build.log"; return 2; }
  (cd "$dir" && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
    with_time_limit 900 "R CMD check of mypkg" \
    R CMD check --as-cran --no-manual "$@" mypkg_*.tar.gz >check.log 2>&1)
  grep -E -A 6 '(NOTE|WARNING|ERROR)$' "$dir/check.log"
  for out in "$dir"/mypkg.Rcheck/tests/*.Rout.fail; do
    [ -f "$out" ] && tail -n 40 "$out"
  done
  grep -q '^Status: OK$' "$dir/mypkg.Rcheck/00check.log"
}

no_import="$work/no-import/mypkg"
mkdir -p "$(dirname "$no_import")"
cp -r "$root/tools/checks/downstream/mypkg" "$no_import"
sed -i '/^importFrom(Rcpp, evalCpp)$/d' "$no_import/NAMESPACE"
# R CMD check notes the import before it runs the tests, which prove nothing
# here.
if check_package "$no_import" --no-tests >"$work/no-import.log" 2>&1 ||
  ! grep -q "Namespace in Imports field not imported from" "$work/no-import.log"; then
  echo "== check: the planted NAMESPACE drew no note"
  cat "$work/no-import.log"
  status=1
else
  echo "== check: the planted NAMESPACE was caught"
fi
if check_package "$mypkg"; then
  echo "== check: mypkg, Status: OK"
else
  echo "== check: R CMD check --as-cran of mypkg failed"
  status=1
fi
exit "$status"
