#!/usr/bin/env bash
# Starts a single-node Slurm cluster on this machine (munged, slurmctld and
# slurmd on localhost, one partition with the machine's cores) unless one
# already answers. Needs root and Debian's slurm-wlm and munge. Its state,
# logs and configuration live in $CORVEX_SLURM_DIR (default .slurm/ in the
# repository), so nothing of the system's is changed; tools/slurm/stop.sh
# stops what this started. Its two daemons listen on ports no one else on
# the machine holds, so it runs beside another checkout's cluster or a real
# one. Prints the SLURM_CONF to use.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir="${CORVEX_SLURM_DIR:-$PWD/.slurm}"
conf="$dir/slurm.conf"
if [ -f "$conf" ] && SLURM_CONF="$conf" timeout 5 sinfo -h >/dev/null 2>&1; then
  echo "$conf"; exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "starting Slurm needs root" >&2; exit 1; }
mkdir -p "$dir/state" "$dir/spool" "$dir/munge" "$dir/log"
host="$(hostname -s)"
cpus="$(nproc)"
memory="$(awk '/MemTotal/ { print int($2 / 1024 * 0.9) }' /proc/meminfo)"

# The TCP ports in use, read from the kernel (no network tools needed): the
# local address's port, in hex, of every socket in /proc/net/tcp*.
ports_in_use() {
  local file _ address
  for file in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$file" ] || continue
    while read -r _ address _; do
      [[ "$address" == *:* ]] && echo $((16#${address##*:}))
    done < <(tail -n +2 "$file")
  done
}
# The first port from $1 up that nothing holds and that is not in $2.
free_port() {
  local port=$1 taken
  taken=" $(ports_in_use | sort -un | tr '\n' ' ') $2 "
  while [[ "$taken" == *" $port "* ]]; do port=$((port + 1)); done
  echo "$port"
}
ctld_port="$(free_port 6817 "")"
slurmd_port="$(free_port $((ctld_port + 1)) "$ctld_port")"

# munge: a key and a socket of the cluster's own.
chown munge:munge "$dir/munge"
# Every user's clients reach munged through its socket in this directory.
chmod 755 "$dir" "$dir/munge"
if [ ! -f "$dir/munge/munge.key" ]; then
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chown munge:munge "$dir/munge/munge.key"
  chmod 400 "$dir/munge/munge.key"
fi
socket="$dir/munge/munge.socket"
# The daemons run as they would on any machine: a caller's preloaded
# libraries (a sanitizer's, say) are not theirs.
runuser -u munge -- env -u LD_PRELOAD /usr/sbin/munged --key-file="$dir/munge/munge.key" \
  --socket="$socket" --pid-file="$dir/munge/munged.pid" \
  --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed"

cat >"$conf" <<CONF
ClusterName=corvex
SlurmctldHost=$host
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=corvex Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

env -u LD_PRELOAD /usr/sbin/slurmctld -f "$conf"
env -u LD_PRELOAD /usr/sbin/slurmd -f "$conf"
# A controller that cannot start (its port taken by another cluster on this
# machine, say) exits at once: say why rather than wait.
for i in $(seq 1 30); do
  if SLURM_CONF="$conf" timeout 3 sinfo -h -o '%t' 2>/dev/null | grep -qE '^(idle|mix|alloc)'; then
    echo "$conf"; exit 0
  fi
  for daemon in slurmctld slurmd; do
    if [ -f "$dir/$daemon.pid" ] && ! kill -0 "$(cat "$dir/$daemon.pid")" 2>/dev/null; then
      echo "$daemon stopped: $(tail -n 1 "$dir/log/$daemon.log")" >&2
      bash "$(dirname "$0")/stop.sh"
      exit 1
    fi
  done
  sleep 1
done
echo "Slurm did not come up within a minute; see $dir/log" >&2
bash "$(dirname "$0")/stop.sh"
exit 1
