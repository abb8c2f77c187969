#!/usr/bin/env bash
# Renders every screen state of the UI program in en/th/lo × light/dark as
# build/gallery/<screen>-<state>-<lang>-<theme>.png, offscreen with the
# software renderer and the Noto fonts. Every picture's texts are audited
# (elided labels, texts wider than their box, contrast under 4.5:1); the
# findings are listed in build/gallery/text-audit.txt and fail the run.
#   scripts/gallery.sh [filter]    only the files whose name contains filter
# NIVOR_GALLERY_BUILD names the build folder to use (default
# build/gallery-build, configured here on first use; an existing test build
# such as build/test works too). New screens add their shots in
# tests/ui/gallery (a <area>_shots.cpp, listed in gallery_main.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${NIVOR_GALLERY_BUILD:-$root/build/gallery-build}
out=$root/build/gallery
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIVOR_TESTS=ON -DNIVOR_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${JOBS:-2}" --target nivor-gallery
mkdir -p "$out"
# A full run replaces every picture, so states that went away do not linger.
if [ $# -eq 0 ]; then rm -f "$out"/*.png; fi
# In a sanitized build the exit status is the pictures' and the audit's,
# not what a shot's fakes leave behind at exit.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QT_FONT_DPI=96 QT_SCALE_FACTOR=1 \
  "$build/tests/ui/nivor-gallery" "$out" "$@"
