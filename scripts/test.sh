#!/usr/bin/env bash
# The one test command: installs what is missing, builds with ASan+UBSan and
# runs ctest (every fuzz target replays its seed corpus there).
#   scripts/test.sh [extra ctest arguments, e.g. -L wire]
# NIVOR_FUZZ_SECONDS=N also builds the fuzz targets with clang's libFuzzer and
# runs each for N seconds. That second build is left out by default: it
# would add a fifth to a cold run on two cores.
# The C++ sources a change touched are also compiled one by one without the
# unity batches (scripts/solo-compile.sh, build/solo), so that none compiles
# only thanks to its batch; NIVOR_SOLO=0 leaves that out.
# NIVOR_TSAN=1 builds with ThreadSanitizer instead (its own build folder,
# build/tsan) and runs the tests under it with tests/tsan.supp; it is not
# part of the default run, being several times slower.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

started=$SECONDS
bash scripts/setup-deps.sh
setup_seconds=$((SECONDS - started))

jobs=${NIVOR_JOBS:-$(nproc)}
# Paths relative to the checkout, so another clone of the tree reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
tsan=${NIVOR_TSAN:-0}
if [ "$tsan" = 1 ]; then
  build=${NIVOR_TEST_BUILD:-$root/build/tsan}
  # Timings under ThreadSanitizer say nothing: no benchmarks there.
  sanitizers=(-DNIVOR_SANITIZE=OFF -DNIVOR_TSAN=ON -DNIVOR_BENCH=OFF)
else
  build=${NIVOR_TEST_BUILD:-$root/build/test}
  sanitizers=(-DNIVOR_SANITIZE=ON -DNIVOR_TSAN=OFF)
fi
# -Og with line tables: sanitized Asio and Beast coroutines compile in about
# half the time they take at -O1, and reports still name file and line.
flags="-Og -g1 -DNDEBUG -gz -ffunction-sections -fdata-sections"
# Sanitized test programs are large, mostly UBSan's check records and their
# relocations: linking them without PIE and dropping unused sections keeps
# the build tree small. The line tables stay compressed in the objects but
# not in the programs: compressing them again took about a third of each link.
# lld links them about six times faster than ld.
exe_link="-fuse-ld=lld -no-pie -Wl,--gc-sections -Wl,--compress-debug-sections=none"
lib_link="-fuse-ld=lld -Wl,--gc-sections -Wl,--compress-debug-sections=none"
# Batches of eight files compiled as one unit: Asio's, Beast's and
# GoogleTest's templates are then compiled once per batch rather than once per
# file, about a fifth less work in all; eight keeps one unit near a gigabyte.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)
# The fuzz runs are short, so their build is not optimised at all: clang
# compiles the coroutines in less than half the time it takes at -O1.
fuzz_flags="-O0 -g1 -DNDEBUG"

started=$SECONDS
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$exe_link" -DCMAKE_SHARED_LINKER_FLAGS="$lib_link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$lib_link" \
  "${sanitizers[@]}" "${unity[@]}"
cmake --build "$build" -j "$jobs"
if [ "${NIVOR_SOLO:-1}" = 1 ]; then
  bash scripts/solo-compile.sh "${NIVOR_SOLO_BUILD:-$root/build/solo}" "$jobs"
fi

# libFuzzer needs clang; with g++ the seed corpora replay under ctest.
fuzz_build=
fuzz_seconds=${NIVOR_FUZZ_SECONDS:-0}
clangxx=$(command -v clang++-16 || true)
if [ "$fuzz_seconds" -gt 0 ] && [ -n "$clangxx" ]; then
  fuzz_build=${NIVOR_FUZZ_BUILD:-$root/build/fuzz}
  cmake -S . -B "$fuzz_build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$fuzz_flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$fuzz_flags" \
    -DCMAKE_C_COMPILER="${clangxx%++-16}-16" -DCMAKE_CXX_COMPILER="$clangxx" \
    -DNIVOR_SANITIZE=ON -DNIVOR_FUZZ=ON -DNIVOR_BENCH=OFF "${unity[@]}" \
    -DNIVOR_FUZZ_SECONDS="$fuzz_seconds"
  cmake --build "$fuzz_build" -j "$jobs" --target nivor_fuzzers
fi
build_seconds=$((SECONDS - started))

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# The test programs set their own; this covers the scripted tests.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp:second_deadlock_stack=1:history_size=4}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

started=$SECONDS
status=0
logs=()
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@" 2>&1 | tee "$build/ctest.log" \
  || status=$?
logs+=("$build/ctest.log")
# The window-driven cases (label app) click through two whole copies of the
# app on a busy machine; when they are the only failures they run once more,
# and the second run's result is the one that counts.
retried=0
if [ "$status" -ne 0 ]; then
  failed_names=$(sed -n '/The following tests FAILED:/,$p' "$build/ctest.log" |
    sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p')
  app_names=$(ctest --test-dir "$build" -N -L app | sed -nE 's/^[[:space:]]*Test +#[0-9]+: ([^ ]+).*/\1/p')
  only_app=1
  for name in $failed_names; do
    grep -qxF "$name" <<<"$app_names" || only_app=0
  done
  if [ -n "$failed_names" ] && [ "$only_app" = 1 ]; then
    retried=$(wc -w <<<"$failed_names")
    echo "running the failed window-driven cases once more: $failed_names"
    status=0
    ctest --test-dir "$build" --output-on-failure --timeout 600 --rerun-failed 2>&1 | tee "$build/ctest-again.log" \
      || status=$?
  fi
fi
if [ -n "$fuzz_build" ]; then
  fuzz_status=0
  ctest --test-dir "$fuzz_build" --output-on-failure -j "$jobs" -L fuzz "$@" 2>&1 | tee "$fuzz_build/ctest.log" \
    || fuzz_status=$?
  [ "$fuzz_status" -eq 0 ] || status=$fuzz_status
  logs+=("$fuzz_build/ctest.log")
fi

test_seconds=$((SECONDS - started))

# Closing lines: where the time went, then one count over both runs.
echo "time: setup ${setup_seconds} s, build ${build_seconds} s, tests ${test_seconds} s"
total=0 failed=0
for log in "${logs[@]}"; do
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    f=$(sed -E 's/.*, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    n=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$((total + n)); failed=$((failed + f))
  fi
done
if [ "$retried" -gt 0 ]; then
  again=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$build/ctest-again.log" | tail -n 1 || true)
  still=$(sed -E 's/.*, ([0-9]+) tests? failed out of.*/\1/' <<<"${again:-, $retried tests failed out of}")
  failed=$((failed - retried + still))
  echo "window-driven cases run again: $retried, still failing: $still"
fi
echo "total: $((total - failed)) passed, $failed failed"
exit $status
