#!/usr/bin/env bash
# Builds the package and runs R CMD check --as-cran on it, offline. Fails on
# any ERROR, WARNING or NOTE, and then keeps the check's directory and says
# where it is. The last line is the test suite's tally: "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelock-check.XXXXXX")

source "$root/tools/platform-tools.sh"

# knitr and markdown build the authors' guide (vignettes/), which R CMD build
# and R CMD check render without pandoc.
use_own_library Rcpp testthat withr knitr markdown || exit 1
# R CMD check --as-cran converts NEWS.md with pandoc, and notes when it
# cannot; it also warns when qpdf is missing, which it needs to check the
# sizes of PDFs under inst/doc (where the authors' guide is built, as HTML).
# That note or warning fails the check below, and is explained after it.
have_pandoc=yes
install_platform_tools pandoc 2>/dev/null || have_pandoc=no
have_qpdf=yes
install_platform_tools qpdf 2>/dev/null || have_qpdf=no

cd "$work"
R CMD build --no-manual "$root" >build.log 2>&1 || { cat build.log; exit 1; }
# The suite's files run side by side, one testthat worker per core this
# process may use, unless TESTTHAT_PARALLEL or TESTTHAT_CPUS say otherwise.
export TESTTHAT_PARALLEL=${TESTTHAT_PARALLEL:-true}
export TESTTHAT_CPUS=${TESTTHAT_CPUS:-$(Rscript -e 'cat(length(parallel::mcaffinity()))')}
# Each test file's children carry their own time limits; this one bounds a
# hang anywhere else in the check.
_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
  with_time_limit 1800 "R CMD check" \
  R CMD check --as-cran --no-manual tarvelock_*.tar.gz
status=$?

log="$work/tarvelock.Rcheck/00check.log"
grep -q '^Status: OK$' "$log" 2>/dev/null || status=1

# testthat's own summary of this run: [ FAIL f | WARN w | SKIP s | PASS p ]
tally=$(cat tarvelock.Rcheck/tests/testthat.Rout* 2>/dev/null |
  grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' | tail -n 1)
if [ -n "$tally" ]; then
  passed=$(sed -E 's/.*PASS ([0-9]+).*/\1/' <<<"$tally")
  failed=$(sed -E 's/.*FAIL ([0-9]+).*/\1/' <<<"$tally")
else
  echo "no test results were found"
  passed=0 failed=1
fi
[ "$failed" -eq 0 ] || status=1

if [ "$status" -eq 0 ]; then
  rm -rf "$work"
else
  for out in tarvelock.Rcheck/tests/*.Rout.fail; do
    [ -f "$out" ] && tail -n 60 "$out"
  done
  if [ "$have_pandoc" = no ] && grep -q 'cannot be checked without' "$log"; then
    echo "pandoc is missing: R CMD check --as-cran needs it to check NEWS.md."
    echo "Install it (Debian: apt-get install pandoc, as root; elsewhere see"
    echo "https://pandoc.org/installing.html) and run this again."
  fi
  if [ "$have_qpdf" = no ] && grep -q "'qpdf' is needed" "$log"; then
    echo "qpdf is missing: R CMD check --as-cran needs it when a package has"
    echo "built vignettes. Install it (Debian: apt-get install qpdf, as root)"
    echo "and run this again."
  fi
  echo "The check's log is kept: $log"
fi
echo "$passed passed, $failed failed"
exit "$status"
