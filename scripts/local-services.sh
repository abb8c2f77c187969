#!/usr/bin/env bash
# Starts nivor-local-services once and leaves it running for every copy of
# the app; does nothing when something already listens on its port.
#   scripts/local-services.sh PROGRAM PORT [more arguments for PROGRAM]
# Its log holds one-time sign-in codes: the log is readable by this user
# alone, and so is its folder ($XDG_STATE_HOME/nivor, ~/.local/state/nivor).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/local-services.sh PROGRAM PORT [arguments]" >&2; exit 2; }
program=$1
port=$2
shift 2

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
listening && exit 0

state=${XDG_STATE_HOME:-$HOME/.local/state}/nivor
log=$state/local-services.log
umask 077
mkdir -p "$state"
# Made by an earlier version with the default umask, perhaps.
chmod 700 "$state"
: >>"$log"
chmod 600 "$log"
nohup "$program" --port "$port" "$@" >"$log" 2>&1 &
echo $! >"$state/local-services.pid"
for _ in $(seq 1 100); do
  listening && break
  kill -0 "$(cat "$state/local-services.pid")" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
listening || { echo "nivor-local-services did not start; see $log" >&2; exit 1; }
echo "local services: $(head -n 1 "$log" | cut -d' ' -f2) (pid $(cat "$state/local-services.pid"), log $log)"
