#!/usr/bin/env python3
"""Runs qmllint and fails when a file has more warnings than the known list
records for it.

Usage: qmllint_check.py SOURCE_DIR KNOWN QMLLINT [qmllint arguments...]
KNOWN holds lines "<count> <file under SOURCE_DIR>": the warnings still to
clear, so that none is added while they are.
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
for name, count in sorted(counts.items()):
    if count > known.get(name, 0):
        print(f"{name}: {count} warnings, {known.get(name, 0)} known")
        failed = True
if run.returncode != 0 and not counts:
    print("qmllint failed without a warning:\n" + run.stdout + run.stderr)
    failed = True
print(f"{sum(counts.values())} warnings in {len(counts)} files")
sys.exit(1 if failed else 0)
