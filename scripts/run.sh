#!/usr/bin/env bash
# Builds the application (Release, in build/release) and starts it, with the
# local services (nivor-local-services) unless they already run.
#   scripts/run.sh [--profile NAME] [join link]
# --profile NAME runs a copy with its own configuration, data and runtime
# folders (under ~/.local/share/nivor-profiles/NAME), so a second copy can run
# beside the first on one machine: share from one, join from the other. Its
# secrets in the desktop's key store are marked with the profile's name.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

profile=
if [ "${1:-}" = "--profile" ]; then
  [ -n "${2:-}" ] || { echo "usage: scripts/run.sh [--profile NAME] [join link]" >&2; exit 2; }
  profile=$2
  shift 2
  # The name is a folder name and names the copy's items in the key store;
  # "default" is the copy started without --profile.
  if ! [[ $profile =~ ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$ ]] || [ "$profile" = default ]; then
    echo "scripts/run.sh: a profile name is 1 to 64 letters, digits, '.', '_' or '-', and not \"default\"" >&2
    exit 2
  fi
fi

bash scripts/setup-deps.sh

build=${NIVOR_RUN_BUILD:-$root/build/release}
jobs=${NIVOR_JOBS:-$(nproc)}
port=48620
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVOR_TESTS=OFF -DNIVOR_BENCH=OFF \
  -DNIVOR_LOCAL_SERVICES_PORT=$port >/dev/null
cmake --build "$build" -j "$jobs" --target nivor nivor-local-services

# The local services: started once and left running for every copy.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
if ! listening; then
  state=${XDG_STATE_HOME:-$HOME/.local/state}/nivor
  mkdir -p "$state"
  nohup "$build/src/local-services/nivor-local-services" --port "$port" >"$state/local-services.log" 2>&1 &
  echo $! >"$state/local-services.pid"
  for _ in $(seq 1 100); do
    listening && break
    kill -0 "$(cat "$state/local-services.pid")" 2>/dev/null || { cat "$state/local-services.log" >&2; exit 1; }
    sleep 0.1
  done
  listening || { echo "nivor-local-services did not start; see $state/local-services.log" >&2; exit 1; }
  echo "local services: $(head -n 1 "$state/local-services.log" | cut -d' ' -f2) (pid $(cat "$state/local-services.pid"), log $state/local-services.log)"
fi

if [ -n "$profile" ]; then
  base=$HOME/.local/share/nivor-profiles/$profile
  mkdir -p "$base/config" "$base/data" "$base/runtime"
  chmod 700 "$base/runtime"
  export XDG_CONFIG_HOME=$base/config XDG_DATA_HOME=$base/data XDG_RUNTIME_DIR=$base/runtime NIVOR_PROFILE=$profile
else
  unset NIVOR_PROFILE
fi
exec "$build/src/shell/nivor" "$@"
