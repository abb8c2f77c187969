#!/usr/bin/env bash
# The one test command: installs what is missing, builds with ASan+UBSan,
# builds and briefly runs the fuzz targets with clang, and runs ctest.
#   scripts/test.sh [extra ctest arguments, e.g. -L wire]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup-deps.sh

jobs=$(nproc)
build=${NIVOR_TEST_BUILD:-$root/build/test}

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNIVOR_SANITIZE=ON
cmake --build "$build" -j "$jobs"

# libFuzzer needs clang; with g++ only the seed corpora replay under ctest.
fuzz_build=
clangxx=$(command -v clang++-16 || true)
if [ -n "$clangxx" ]; then
  fuzz_build=${NIVOR_FUZZ_BUILD:-$root/build/fuzz}
  cmake -S . -B "$fuzz_build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="${clangxx%++-16}-16" -DCMAKE_CXX_COMPILER="$clangxx" \
    -DNIVOR_SANITIZE=ON -DNIVOR_FUZZ=ON -DNIVOR_BENCH=OFF \
    -DNIVOR_FUZZ_SECONDS="${NIVOR_FUZZ_SECONDS:-15}"
  cmake --build "$fuzz_build" -j "$jobs" --target nivor_fuzzers
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@" || status=$?
if [ -n "$fuzz_build" ]; then
  ctest --test-dir "$fuzz_build" --output-on-failure -j "$jobs" -L fuzz "$@" || status=$?
fi
exit $status
