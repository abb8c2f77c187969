#!/usr/bin/env bash
# Packs a build as an update archive: what `cmake --install` puts into an
# app folder (bin/nivor, lib/, share/), as a tar.gz whose root is that
# folder. The local services offer it with
#   nivor-local-services --update-version <newer version> --update-file <archive>
#   scripts/pack-update.sh [build folder] [archive]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=${2:-$build/nivor-linux.tar.gz}
[ -f "$build/CMakeCache.txt" ] || { echo "no build in $build (run scripts/run.sh first)" >&2; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/app" >/dev/null
[ -x "$stage/app/bin/nivor" ] || { echo "the build has no bin/nivor" >&2; exit 1; }
tar --owner=0 --group=0 --numeric-owner -C "$stage/app" -czf "$out.part" .
mv "$out.part" "$out"
echo "$out"
