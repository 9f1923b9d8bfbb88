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

# Which folders the files of each folder may include from, besides their own.
# A file belongs to the longest folder of this table that holds it; a file in
# none of them is an error: a new folder gets its place in the layers when it
# is made.
ALLOWED = {
    "hostapi": set(),
    "support": set(),
    "module/common": {"hostapi", "support"},
    "module/security": {"hostapi", "support", "module/common"},
    "module/embed": {"hostapi", "support", "module/common"},
    "module/proxy": {"hostapi", "support", "module/common"},
    "module/table": {"hostapi", "module/common", "module/security", "module/embed", "module/proxy"},
    "hostlibs": {"hostapi", "support"},
    "tests": None,  # None: any folder
    "bench": None,
    "fuzz": None,
}
# The server sits on top of the module's folders and the host libraries, and
# its own rooms run one way: loader <- request <- web <- apihost, and the nginx
# front under web; net (the listen address) sits under both nginx and web.
BELOW_SERVER = {"hostapi", "support", "module/common", "module/security", "module/embed", "module/proxy",
                "module/table", "hostlibs"}
ALLOWED["server/net"] = BELOW_SERVER
ALLOWED["server/loader"] = BELOW_SERVER
ALLOWED["server/request"] = BELOW_SERVER | {"server/loader"}
ALLOWED["server/nginx"] = BELOW_SERVER | {"server/net"}
ALLOWED["server/web"] = BELOW_SERVER | {"server/net", "server/loader", "server/request", "server/nginx"}
ALLOWED["server/apihost"] = BELOW_SERVER | {"server/loader", "server/request", "server/web"}

# The API folders: each serves one API and none may use another.
API_FOLDERS = {"module/security", "module/embed", "module/proxy"}

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".ipp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(relative_path):
    """The longest folder of ALLOWED that holds the file, or None."""
    parts = relative_path.replace(os.sep, "/").split("/")[:-1]
    for count in range(len(parts), 0, -1):
        folder = "/".join(parts[:count])
        if folder in ALLOWED:
            return folder
    return None


def included_folder(root, source_dir, include):
    """The layer of ours the include names, or None for a file outside the
    repo (a system or library header written with quotes)."""
    # As the compiler does for quotes: beside the including file first, then
    # from the repo root, which is the one include folder of ours.
    for base in (source_dir, root):
        candidate = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root)
            if relative.startswith(".."):
                return None
            return layer_of(relative)
    # A file that does not exist yet still names its folder.
    return layer_of(include)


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
        layer = layer_of(relative)
        if layer is None:
            folder = os.path.dirname(relative)
            where = f"the folder '{folder}'" if folder else "the top of the repo"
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
