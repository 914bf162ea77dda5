#!/usr/bin/env bash
# Stops the cluster tools/slurm/start.sh started (by its pid files).
set -uo pipefail
cd "$(dirname "$0")/../.."
dir="${CORVEX_SLURM_DIR:-$PWD/.slurm}"
for pidfile in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid"; do
  [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
done
exit 0
