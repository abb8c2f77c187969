#!/usr/bin/env bash
# scripts/local-services.sh keeps the services' log (it holds one-time
# sign-in codes) to this user: the log 0600 and its folder 0700, even under
# a umask of 022 and over a folder and log an earlier version left open.
#   local_services_log_test.sh SCRIPT PROGRAM
set -euo pipefail
script=$1
program=$2
home=$(mktemp -d)
state=$home/state/nivor
cleanup() {
  if [ -f "$state/local-services.pid" ]; then kill "$(cat "$state/local-services.pid")" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 30000))
  if free "$candidate" && free $((candidate + 1)) && free $((candidate + 2)); then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free ports"; exit 1; }

umask 022
for leftover in none open; do
  rm -rf "$home/state"
  if [ $leftover = open ]; then
    mkdir -p "$state" && chmod 755 "$state" && echo "old line" >"$state/local-services.log"
  fi
  XDG_STATE_HOME=$home/state HOME=$home bash "$script" "$program" "$port" \
    --account-port $((port + 1)) --update-port $((port + 2)) --dir "$home/data"
  folder_mode=$(stat -c %a "$state")
  log_mode=$(stat -c %a "$state/local-services.log")
  echo "$leftover: folder $folder_mode, log $log_mode"
  [ "$folder_mode" = 700 ] || { echo "the log's folder is $folder_mode, not 700"; exit 1; }
  [ "$log_mode" = 600 ] || { echo "the log is $log_mode, not 600"; exit 1; }
  grep -q . "$state/local-services.log" || { echo "nothing logged"; exit 1; }
  grep -q "old line" "$state/local-services.log" && { echo "the old log was kept"; exit 1; }
  kill "$(cat "$state/local-services.pid")"
  for _ in $(seq 1 100); do free "$port" && break; sleep 0.1; done
done
