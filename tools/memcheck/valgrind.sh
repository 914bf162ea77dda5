#!/usr/bin/env bash
# Runs the battery under valgrind memcheck and under gctorture, against the
# package in .lib (make install first). Fails on any valgrind error whose
# stack passes through the package's or the test library's code.
set -euo pipefail
cd "$(dirname "$0")/../.."
export R_LIBS=$PWD/.lib
log=$PWD/.lib/valgrind.log
R -d "valgrind --tool=memcheck --error-exitcode=0 --track-origins=yes --num-callers=30" \
  --vanilla -q -f tools/memcheck/battery.R >"$log" 2>&1
grep "battery:" "$log"
grep "ERROR SUMMARY" "$log" | tail -n 1
ours=$(awk '/^==[0-9]+== [A-Z].*(Invalid|uninitialised|Mismatched|overlap)/{inrep=1; rep=$0; next}
  inrep && /corvex(test)?\.so/{count++; inrep=0} /^==[0-9]+== $/{inrep=0} END{print count+0}' "$log")
echo "valgrind reports through the package's code: $ours"
Rscript --vanilla tools/memcheck/battery.R gctorture
Rscript --vanilla tools/memcheck/gctorture-sweep.R 2 40
[ "$ours" = "0" ]
