#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every relative link of the README, CONTRIBUTING.md and docs/ names a file that exists and,
where it has one, a heading of that file (GitHub's anchors: lower case,
punctuation dropped, spaces as hyphens, a repeated heading numbered)."""
import os
import re
import sys


def anchors(path):
    found, seen, fenced = set(), {}, False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fenced = not fenced
        heading = None if fenced else re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def main(root):
    pages = [os.path.join(root, "README.md"), os.path.join(root, "CONTRIBUTING.md")]
    pages += sorted(os.path.join(root, "docs", name)
                    for name in os.listdir(os.path.join(root, "docs")) if name.endswith(".md"))
    faults = []
    for page in pages:
        fenced = False
        for number, line in enumerate(open(page, encoding="utf-8"), 1):
            if line.startswith("```"):
                fenced = not fenced
            if fenced:
                continue
            for target in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`]*`", "", line)):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                where = f"{os.path.relpath(page, root)}:{number}: {target}"
                if not os.path.exists(file):
                    faults.append(f"{where}: no such file")
                elif anchor and file.endswith(".md") and anchor not in anchors(file):
                    faults.append(f"{where}: no such heading")
    for fault in faults:
        print(fault)
    print(f"{len(pages)} pages, {len(faults)} broken links")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
