#!/usr/bin/env python3
"""The layers' direction, read from the sources: every quoted #include of a
layer's file names a header of that layer or of one it may use. Fails with
one line per include against the direction, and for a header name that two
layers hold (the check could not tell which one is meant).

    layers.py SOURCE_ROOT
"""
import pathlib
import re
import sys

# Each layer: its folder (files directly in it) and the layers it may use.
# The build says the same with each library's target_link_libraries.
LAYERS = {
    "system": ("src/platform/os", []),
    "system-posix": ("src/platform/posix", ["system"]),
    "core": ("src/core", ["system"]),
    "ops": ("src/server/ops", []),
    "http": ("src/server/http", ["ops", "core"]),
    "scores": ("src/server/scores", ["core"]),
    "sqlite": ("src/server/storage/sqlite", ["scores", "core"]),
    "postgres": ("src/server/storage/postgres", ["scores", "core"]),
    "web": ("src/server/web", ["http", "scores", "ops", "core"]),
    "service": ("src/server/service", ["web", "http", "scores", "sqlite", "postgres", "ops", "core"]),
    "program": ("app/ScoresMain.cpp", ["service"]),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".cpp")


def files_of(root, place):
    path = root / place
    if path.is_file():
        return [path]
    return sorted(p for p in path.iterdir() if p.is_file() and p.suffix in SOURCES)


def check(root):
    problems = []
    owner = {}
    for layer, (place, _) in LAYERS.items():
        for path in files_of(root, place):
            if path.suffix != ".h":
                continue
            if path.name in owner and owner[path.name] != layer:
                problems.append(f"{path.name} is in both {owner[path.name]} and {layer}")
            owner[path.name] = layer
    for layer, (place, uses) in LAYERS.items():
        allowed = {layer, *uses}
        for path in files_of(root, place):
            for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
                header = pathlib.PurePosixPath(name).name
                if header in owner and owner[header] not in allowed:
                    problems.append(f"{path.relative_to(root)} ({layer}) includes {name} ({owner[header]}), "
                                    f"which {layer} may not use")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = pathlib.Path(sys.argv[1])
    missing = [place for place, _ in LAYERS.values() if not (root / place).exists()]
    if missing:
        sys.exit("no such folder or file: " + ", ".join(missing))
    problems = check(root)
    for line in problems:
        print(line)
    if problems:
        sys.exit(1)
    print(f"{len(LAYERS)} layers, every include in its direction")


if __name__ == "__main__":
    main()
