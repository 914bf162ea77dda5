#!/usr/bin/env bash
# Runs the threads battery (every threaded entry point on several thread
# counts, then interrupted at random moments) against a build of the
# package instrumented with ThreadSanitizer. R itself is not instrumented,
# so the runtime is preloaded, into R's binary alone: the shell scripts
# that start R crash under it. Fails on any report that involves the
# package's code.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
lib=$root/.lib-tsan
mkdir -p "$lib"
export R_MAKEVARS_USER=$root/tools/memcheck/Makevars.tsan
MAKEFLAGS=-j"$(nproc)" R CMD INSTALL --preclean --no-test-load -l "$lib" . >"$lib/install.log" 2>&1 ||
  { cat "$lib/install.log"; exit 1; }
log=$lib/tsan.log
status=0
r_home=$(R RHOME)
LD_PRELOAD="$(gcc -print-file-name=libtsan.so)" TSAN_OPTIONS="halt_on_error=0 report_signal_unsafe=0" \
  R_HOME=$r_home R_LIBS=$lib:$root/.lib "$r_home/bin/exec/R" --vanilla --no-echo \
  -f tools/memcheck/threads-battery.R --args "${1:-30}" >"$log" 2>&1 || status=$?
grep "threads battery:" "$log" || { tail -n 30 "$log"; exit 1; }
# Reports whose stacks pass through the package's code.
ours=$(awk '/WARNING: ThreadSanitizer/{inrep=1; hit=0; next} inrep && /corvex\.so/{hit=1}
  inrep && /^SUMMARY: ThreadSanitizer/{if (hit) count++; inrep=0} END{print count+0}' "$log")
echo "ThreadSanitizer reports through the package's code: $ours"
if [ "$ours" != "0" ]; then
  grep -n -A 30 "WARNING: ThreadSanitizer" "$log" | head -n 80
  exit 1
fi
exit "$status"
