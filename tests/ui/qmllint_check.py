#!/usr/bin/env python3
"""Runs qmllint and fails when a file's warnings differ from the count the
known list records for it (none when it is not listed).

Usage: qmllint_check.py SOURCE_DIR KNOWN QMLLINT [qmllint arguments...]
KNOWN holds lines "<count> <file under SOURCE_DIR>": the warnings still to
clear, so that none is added while they are, and the list shrinks as they go.
"""
import collections
import os
import re
import subprocess
import sys

source_dir, known_path, qmllint = sys.argv[1:4]
run = subprocess.run([qmllint] + sys.argv[4:], cwd=source_dir, capture_output=True, text=True)
warning = re.compile(r"^Warning: (.+?):\d+:\d+: ")
counts = collections.Counter()
for line in (run.stdout + "\n" + run.stderr).splitlines():
    found = warning.match(line)
    if found:
        counts[os.path.relpath(found.group(1), source_dir)] += 1
        print(line)

known = {}
with open(known_path, encoding="utf-8") as lines:
    for line in lines:
        parts = line.split(maxsplit=1)
        if len(parts) == 2 and parts[0].isdigit():
            known[parts[1].strip()] = int(parts[0])

failed = False
for name in sorted(set(counts) | set(known)):
    count, listed = counts.get(name, 0), known.get(name, 0)
    if count > listed:
        print(f"{name}: {count} warnings, {listed} known")
        failed = True
    elif count < listed:
        print(f"{name}: {count} warnings, {listed} known: lower its count in the known list")
        failed = True
if run.returncode != 0 and not counts:
    print("qmllint failed without a warning:\n" + run.stdout + run.stderr)
    failed = True
print(f"{sum(counts.values())} warnings in {len(counts)} files")
sys.exit(1 if failed else 0)
