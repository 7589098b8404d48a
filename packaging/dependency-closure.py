#!/usr/bin/python3
"""Prints the packages that a package's Depends field brings to a system that
has none of them, following Depends and Pre-Depends, one per line.

Of alternatives ("a | b") only the first counts, as apt takes it when none is
installed yet; a virtual package counts as its first provider. So the list
is what a fresh system surely gets, not everything that could satisfy it.
Usage: dependency-closure.py 'libc6 (>= 2.34), fonts-a | fonts-b, ...'"""
import subprocess
import sys

APT_CACHE = ["apt-cache", "depends", "--no-recommends", "--no-suggests", "--no-conflicts",
             "--no-breaks", "--no-replaces", "--no-enhances"]


def bare(name):
    return name.split(":")[0]


def direct_dependencies(packages):
    """Maps each package to the packages its Depends and Pre-Depends surely bring."""
    out = subprocess.run(APT_CACHE + sorted(packages), capture_output=True, text=True, check=True).stdout
    result = {}
    current = None
    in_alternatives = False  # the previous line ended with "|": this one is a later alternative
    wants_provider = False   # the previous dependency was virtual: take its first provider
    for line in out.splitlines():
        if not line.startswith(" "):
            current = bare(line.strip())
            result[current] = set()
            in_alternatives = wants_provider = False
        elif line.startswith("    "):
            if wants_provider:
                result[current].add(bare(line.strip()))
                wants_provider = False
        else:
            alternative_follows = line.startswith(" |")
            _, target = line.strip().lstrip("|").split(":", 1)
            target = target.strip()
            taken = not in_alternatives
            wants_provider = False
            if taken:
                if target.startswith("<"):
                    wants_provider = True
                else:
                    result[current].add(bare(target))
            in_alternatives = alternative_follows
    return result


def first_alternatives(depends_field):
    """'a (>= 1) | b, c:any' -> ['a', 'c']"""
    return [bare(item.split("|")[0].split("(")[0].strip()) for item in depends_field.split(",") if item.strip()]


def closure(roots):
    seen = set()
    frontier = set(roots)
    while frontier:
        seen |= frontier
        found = direct_dependencies(frontier)
        frontier = set().union(*found.values()) - seen if found else set()
    return seen


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print("\n".join(sorted(closure(first_alternatives(sys.argv[1])))))
