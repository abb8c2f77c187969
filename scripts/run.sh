#!/usr/bin/env bash
# Builds the application (Release, in build/release) and starts it, with the
# local services (nivor-local-services) unless they already run.
#   scripts/run.sh [--profile NAME] [join link]
# --profile NAME runs a copy with its own configuration, data and runtime
# folders (under ~/.local/share/nivor-profiles/NAME), so a second copy can run
# beside the first on one machine: share from one, join from the other. Its
# secrets in the desktop's key store are marked with the profile's name and
# its window title names it.
# The package check and the configure step run once; later starts skip them
# until this script or the package list changes, and then only build what
# changed (nothing, usually), so a current build starts in about a second.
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

say() { echo "run.sh: $*"; }

build=${NIVOR_RUN_BUILD:-$root/build/release}
jobs=${NIVOR_JOBS:-$(nproc)}
port=48620
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVOR_TESTS=OFF -DNIVOR_BENCH=OFF
  "-DNIVOR_LOCAL_SERVICES_PORT=$port")
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# What the package check and the configure step depend on. A changed
# CMakeLists.txt needs neither: the build step configures again by itself.
stamp=$build/.run-stamp
key=$(cat scripts/run.sh scripts/setup-deps.sh <(echo "${configure[*]}") | sha256sum | cut -d' ' -f1)
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$key" ]; then
  say "checking the packages the build needs (installing the missing ones asks for sudo)"
  bash scripts/setup-deps.sh
  say "configuring the Release build in ${build#"$root"/}"
  cmake -S . -B "$build" "${configure[@]}" >/dev/null
  echo "$key" >"$stamp"
fi

program=$build/src/shell/nivor
if [ ! -x "$program" ]; then
  say "first build of nivor and nivor-local-services with $jobs jobs: it compiles everything once,"
  say "roughly 15 minutes on 8 cores and 30 to 40 on 2 (ccache shortens later ones)"
fi
say "building what changed"
started=$SECONDS
cmake --build "$build" -j "$jobs" --target nivor nivor-local-services
[ $((SECONDS - started)) -lt 5 ] || say "built in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"

# The local services: started once and left running for every copy.
bash scripts/local-services.sh "$build/src/local-services/nivor-local-services" "$port"

if [ -n "$profile" ]; then
  base=$HOME/.local/share/nivor-profiles/$profile
  mkdir -p "$base/config" "$base/data" "$base/runtime"
  chmod 700 "$base/runtime"
  export XDG_CONFIG_HOME=$base/config XDG_DATA_HOME=$base/data XDG_RUNTIME_DIR=$base/runtime
  export NIVOR_PROFILE=$profile
else
  unset NIVOR_PROFILE
fi
say "starting nivor${profile:+ with the profile $profile}"
exec "$program" "$@"
