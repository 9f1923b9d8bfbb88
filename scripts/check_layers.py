#!/usr/bin/env python3
"""Fails when a source file includes from a folder its layer may not use.

Reads every `#include "..."` line of the C and C++ sources under the repo's
top folders and checks the folder it names against the table below (the
README's layout section explains the layers). Prints file:line and the
offending include for each break, and exits 1 when there is any.

    scripts/check_layers.py [REPO_ROOT]
"""

import os
import re
import subprocess
import sys

# Which top folders the files of each top folder may include from, besides
# their own. A folder missing from this table is an error: a new folder gets
# its place in the layers when it is made.
ALLOWED = {
    "host": set(),
    "support": set(),
    "common": {"host", "support"},
    "security": {"host", "common"},
    "embed": {"host", "common"},
    "proxy": {"host", "common"},
    "module": {"host", "common", "security", "embed", "proxy"},
    "platform": {"host", "support"},
    "tests": None,  # None: any folder
    "bench": None,
    "fuzz": None,
}
# The tools sit on top of everything but the tests and the benchmarks.
ALLOWED["tools"] = set(ALLOWED) - {"tests", "bench"}

# The API folders: each serves one API and none may use another.
API_FOLDERS = {"security", "embed", "proxy"}

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".ipp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def top_folder(relative_path):
    parts = relative_path.replace(os.sep, "/").split("/")
    return parts[0] if len(parts) > 1 else None


def included_folder(root, source_dir, include):
    """The top folder of ours the include names, or None for a file outside
    the repo (a system or library header written with quotes)."""
    # As the compiler does for quotes: beside the including file first, then
    # from the repo root, which is the one include folder of ours.
    for base in (source_dir, root):
        candidate = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root)
            if relative.startswith(".."):
                return None
            return top_folder(relative)
    # A file that does not exist yet still names its folder.
    first = include.split("/")[0]
    return first if "/" in include and first in ALLOWED else None


def source_files(root):
    """The sources of ours: what git tracks or would track (so build trees and
    installed packages stay out), or, outside a git checkout, every file
    below the top folders but build trees, hidden folders and node_modules."""
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"], check=True,
                             capture_output=True).stdout.decode("utf-8", "replace").strip()
        if os.path.realpath(top) != os.path.realpath(root):
            raise OSError("not the top of a git checkout")
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout.decode("utf-8", "replace").split("\0")
        names = sorted({name for name in listed if name})
        return [os.path.join(root, name) for name in names
                if name.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(root, name))]
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, subfolders, files in os.walk(root):
        at_top = folder == root
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(".") and d != "node_modules"
                               and not (at_top and d.startswith("build")))
        found.extend(os.path.join(folder, name) for name in sorted(files) if name.endswith(SOURCE_SUFFIXES))
    return found


def check(root):
    breaks = []
    for path in source_files(root):
        relative = os.path.relpath(path, root)
        layer = top_folder(relative)
        if layer not in ALLOWED:
            where = f"the folder '{layer}'" if layer else "the top of the repo"
            breaks.append(f"{relative}: {where} has no place in the layers (scripts/check_layers.py)")
            continue
        allowed = ALLOWED[layer]
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                include = match.group(1)
                target = included_folder(root, os.path.dirname(path), include)
                if target is None or target == layer or allowed is None or target in allowed:
                    continue
                if layer in API_FOLDERS and target in API_FOLDERS:
                    why = f"the API folders are siblings: '{layer}' may not use '{target}'"
                elif allowed:
                    why = f"'{layer}' may use only: {', '.join(sorted(allowed))}"
                else:
                    why = f"'{layer}' may use nothing of ours"
                breaks.append(f'{relative}:{number}: #include "{include}": {why}')
    return breaks


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    breaks = check(root)
    for line in breaks:
        print(line, file=sys.stderr)
    if breaks:
        print(f"layers: {len(breaks)} break(s) of the layering (README.md, \"Which folder may use which\")",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
