#!/usr/bin/env bash
# Compiles the C++ sources a change touched one by one, outside the unity
# batches the test build uses, so that a file that only compiled thanks to
# its neighbours in a batch (an include or a `using` of another file) is
# caught. The change is the work since the branch left main (on main itself,
# the last commit) plus what is not committed yet.
#   scripts/solo-compile.sh <build folder> [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
jobs=${2:-2}

git rev-parse --git-dir >/dev/null 2>&1 || { echo "solo compile: not a git checkout, skipped"; exit 0; }
base=$(git merge-base HEAD main 2>/dev/null || true)
if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
  base=$(git rev-parse -q --verify HEAD~1 || true)
fi
[ -n "$base" ] || { echo "solo compile: no earlier commit, skipped"; exit 0; }
changed=$( { git diff --name-only --diff-filter=AMR "$base" -- '*.cpp'
             git ls-files --others --exclude-standard -- '*.cpp'; } | sort -u)
if [ -z "$changed" ]; then
  echo "solo compile: no C++ source changed"
  exit 0
fi

# No optimisation and no sanitizers: only whether each file compiles alone.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
  -DCMAKE_UNITY_BUILD=OFF -DNIVOR_SANITIZE=OFF -DNIVOR_TSAN=OFF >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
# The object of each changed source, from the build's compile commands.
objects=$(python3 - "$build/compile_commands.json" "$PWD" $changed <<'PY'
import json, os, sys
commands, root, changed = sys.argv[1], sys.argv[2], set(sys.argv[3:])
for entry in json.load(open(commands)):
    source = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if source in changed:
        print(os.path.relpath(os.path.join(entry["directory"], entry["output"]), entry["directory"]))
PY
)
if [ -z "$objects" ]; then
  echo "solo compile: the changed sources are in no target"
  exit 0
fi
echo "solo compile: $(wc -w <<<"$objects") sources"
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $objects
