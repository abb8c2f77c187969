#!/usr/bin/env bash
# run_fuzzer.sh <fuzzer> <seed corpus> <work corpus> <seconds>
# Runs a libFuzzer target for a short while on a copy of its seeds. The seed
# of its mutations is fixed unless NIVOR_FUZZ_SEED says otherwise, so a
# failure here reproduces; longer random runs are for by hand.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work"
if [ -d "$seeds" ]; then
  cp -r "$seeds"/. "$work"/ 2>/dev/null || true
fi
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -seed="${NIVOR_FUZZ_SEED:-1}" "$work"
