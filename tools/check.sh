#!/usr/bin/env bash
# Builds the package and runs R CMD check --as-cran on it, offline. Fails on
# any ERROR, WARNING or NOTE. The last line is the test suite's tally:
# "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$root/tools/platform-tools.sh"

Rscript "$root/tools/install-deps.R" Rcpp testthat withr || exit 1
# R CMD check reads README.md and NEWS.md with pandoc, and notes its absence;
# that note fails the check below, so there is no need to stop here.
install_platform_tools pandoc

cd "$work"
R CMD build --no-manual "$root" >build.log 2>&1 || { cat build.log; exit 1; }
_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
  R CMD check --as-cran --no-manual tarvelock_*.tar.gz
status=$?

log=tarvelock.Rcheck/00check.log
if ! grep -q '^Status: OK$' "$log"; then
  status=1
  for out in tarvelock.Rcheck/tests/*.Rout.fail; do
    [ -f "$out" ] && tail -n 60 "$out"
  done
fi

# testthat's own summary of this run: [ FAIL f | WARN w | SKIP s | PASS p ]
tally=$(cat tarvelock.Rcheck/tests/testthat.Rout* 2>/dev/null |
  grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' | tail -n 1)
if [ -z "$tally" ]; then
  echo "no test results were found"
  echo "0 passed, 1 failed"
  exit 1
fi
passed=$(sed -E 's/.*PASS ([0-9]+).*/\1/' <<<"$tally")
failed=$(sed -E 's/.*FAIL ([0-9]+).*/\1/' <<<"$tally")
[ "$failed" -eq 0 ] || status=1
echo "$passed passed, $failed failed"
exit "$status"
