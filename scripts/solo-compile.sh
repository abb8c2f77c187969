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
# Generated headers that sources include; moc's output is made by the
# targets' own steps, which build every library below them, so a source that
# includes it is left to the main build.
# (Made here directly: as a build target it waits for every library below.)
cmake -DINPUT=src/bridge/interface/include/nivor/bridge/entry/codec.h \
  -DOUTPUT="$build/src/bridge/interface/generated/nivor/bridge/entry/codec_canonical.h" -DNAME=kCanonicalCodec \
  -P cmake/NivorCanonicalText.cmake
# Each changed source checked alone with its own compile command.
python3 - "$build/compile_commands.json" "$PWD" "$jobs" $changed <<'PY'
import json, os, re, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
commands, root, jobs, changed = sys.argv[1], sys.argv[2], int(sys.argv[3]), set(sys.argv[4:])
checks = []
for entry in json.load(open(commands)):
    source = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if source not in changed:
        continue
    changed.discard(source)
    with open(os.path.join(root, source), errors="replace") as f:
        if re.search(r'#include\s+"[^"]+\.moc"', f.read()):
            print("solo compile: " + source + " includes moc output, left to the main build")
            continue
    words = shlex.split(entry["command"])
    at = words.index("-o")
    del words[at:at + 2]
    checks.append((source, entry["directory"], words + ["-fsyntax-only"]))
for source in sorted(changed):
    print("solo compile: " + source + " is in no target")
print("solo compile: %d sources" % len(checks))
def check(item):
    source, directory, words = item
    run = subprocess.run(words, cwd=directory, capture_output=True, text=True)
    return source, run.returncode, run.stdout + run.stderr
failed = 0
with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for source, code, output in pool.map(check, checks):
        if code != 0 or output.strip():
            failed += code != 0
            print("solo compile: " + source + (" failed" if code else " warned") + "\n" + output)
sys.exit(1 if failed else 0)
PY
