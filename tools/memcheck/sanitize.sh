#!/usr/bin/env bash
# Runs the whole test suite against a build of the package and of the test
# library instrumented with AddressSanitizer and UndefinedBehaviorSanitizer.
# R itself is not instrumented, so the sanitizer runtimes are preloaded.
# Prints the reports that involve the package's code and fails on any.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
lib=$root/.lib-sanitize
mkdir -p "$lib"
export R_MAKEVARS_USER=$root/tools/memcheck/Makevars.sanitize
export CORVEX_TESTLIB_DIR=$root/tests/testlib/build-sanitize
MAKEFLAGS=-j"$(nproc)" R CMD INSTALL --preclean --no-test-load -l "$lib" . >"$lib/install.log" 2>&1 ||
  { cat "$lib/install.log"; exit 1; }
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
log=$lib/tests.log
# R's own allocations are never freed at exit: leak checking would only
# report R. Everything else is checked, in one test process, as each
# would carry the sanitizers' shadow memory.
LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1 CORVEX_TEST_PROCESSES=1 R_LIBS=$lib MAKEFLAGS=-j"$(nproc)" \
  Rscript --vanilla tools/run-tests.R >"$log" 2>&1 || true
tail -n 1 "$log"
reports=$(grep -c -E "ERROR: AddressSanitizer|runtime error:" "$log" || true)
echo "sanitizer reports: $reports"
if [ "$reports" != "0" ]; then
  grep -n -A 12 -E "ERROR: AddressSanitizer|runtime error:" "$log" | head -n 80
  exit 1
fi
tail -n 1 "$log" | grep -q " 0 failed" || { echo "tests failed under the sanitizers (see $log)"; exit 1; }
