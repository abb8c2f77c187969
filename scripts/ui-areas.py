#!/usr/bin/env python3
"""Which area of src/ui uses which QML type.

For every QML type (a .qml file, or a C++ class with QML_ELEMENT /
QML_NAMED_ELEMENT) defined outside foundation/, lists the folders whose
QML uses it. Fails when foundation/ uses a type of another folder, or
includes one of their headers: foundation/ is the floor the areas stand on.
    scripts/ui-areas.py [--all]   --all also lists types used only at home
"""
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "ui")
folders = sorted(d for d in os.listdir(root)
                 if os.path.isdir(os.path.join(root, d)) and d not in ("i18n", "include"))


def files(folder, ending):
    for path, _, names in os.walk(os.path.join(root, folder)):
        for name in names:
            if name.endswith(ending):
                yield os.path.join(path, name)


defined = {}   # type -> folder
headers = {}   # header file name -> folder
for folder in folders:
    for path in files(folder, ".qml"):
        defined[os.path.basename(path)[:-4]] = folder
    for path in files(folder, ".h"):
        if folder != "foundation":
            headers[os.path.basename(path)] = folder
        text = open(path, encoding="utf-8").read()
        for match in re.finditer(r"class\s+(\w+)[^{;]*\{(.*?)\n\};", text, re.S):
            named = re.search(r"QML_NAMED_ELEMENT\((\w+)\)", match.group(2))
            if named:
                defined[named.group(1)] = folder
            elif re.search(r"\bQML_ELEMENT\b", match.group(2)):
                defined[match.group(1)] = folder

used = {name: set() for name in defined}
for folder in folders:
    for path in files(folder, ".qml"):
        own = os.path.basename(path)[:-4]
        text = re.sub(r"//.*", "", open(path, encoding="utf-8").read())
        for name in defined:
            if name != own and re.search(r"(\b%s\s*[{.]|:\s*%s\b|\bproperty\s+%s\b|\bas\s+%s\b)"
                                         % ((name,) * 4), text):
                used[name].add(folder)

faults = []
for name, folder in sorted(defined.items(), key=lambda item: (item[1], item[0])):
    others = sorted(used[name] - {folder})
    if folder != "foundation" and others and ("--all" in sys.argv or others != ["app"]):
        print(f"{folder}/{name}: used by {', '.join(others)}")
    if folder != "foundation" and "foundation" in used[name]:
        faults.append(f"foundation uses {folder}/{name}")
own_headers = {os.path.basename(path) for path in files("foundation", ".h")}
for path in list(files("foundation", ".h")) + list(files("foundation", ".cpp")):
    for line in open(path, encoding="utf-8"):
        match = re.match(r'\s*#include\s+"(?:[\w/]*/)?([\w.]+)"', line)
        if match and match.group(1) not in own_headers and match.group(1) in headers:
            faults.append(f"{os.path.relpath(path, root)} includes {headers[match.group(1)]}/{match.group(1)}")
for fault in faults:
    print("FAULT:", fault)
sys.exit(1 if faults else 0)
