#!/usr/bin/env bash
# Fails when a C++ file of the tree drifts from the project's .clang-format,
# naming each file and line that would change.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./node_modules -prune -o -path './build*' -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -type f -print)
fi
clang-format --dry-run --Werror "${files[@]}"
