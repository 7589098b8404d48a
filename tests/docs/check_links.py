#!/usr/bin/python3
"""Every link of the README and of docs/*.md resolves: a relative link names a
file or folder of the repository, and a #fragment names a heading of the page it
points to (GitHub's anchors: lower case, punctuation dropped, blanks as hyphens).
Links to other sites are not fetched.

  check_links.py REPOSITORY

Prints each broken link, then "N passed, N failed"; exits 1 on any broken link.
"""
import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*```")


def prose_lines(path):
    """The lines outside fenced code blocks, with inline code taken out."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "", line)


def anchors(path):
    found, seen = set(), {}
    for _, line in prose_lines(path):
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def main():
    repository = Path(sys.argv[1]).resolve()
    pages = [repository / "README.md"] + sorted((repository / "docs").glob("*.md"))
    passed = failed = 0
    for page in pages:
        for number, line in prose_lines(page):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # another site, or mailto:
                file_part, _, fragment = target.partition("#")
                linked = (page.parent / file_part).resolve() if file_part else page
                problem = None
                if not linked.exists():
                    problem = "no such file"
                elif repository not in linked.parents and linked != repository:
                    problem = "outside the repository"
                elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                    problem = f"no heading #{fragment} there"
                if problem:
                    failed += 1
                    print(f"{page.relative_to(repository)}:{number}: {target}: {problem}")
                else:
                    passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
