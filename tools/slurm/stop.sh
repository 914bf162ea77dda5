#!/usr/bin/env bash
# Stops the cluster tools/slurm/start.sh started (by its pid files), and
# waits for its daemons to be gone, so that its state directory can go.
set -uo pipefail
cd "$(dirname "$0")/../.."
dir="${CORVEX_SLURM_DIR:-$PWD/.slurm}"
pids=()
for pidfile in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid"; do
  if [ -f "$pidfile" ]; then
    pid="$(cat "$pidfile")"
    kill "$pid" 2>/dev/null && pids+=("$pid")
  fi
done
for pid in "${pids[@]}"; do
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
done
exit 0
