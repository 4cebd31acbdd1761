#!/usr/bin/env bash
# Formats the C++ sources with .clang-format. With --check it changes nothing and fails, naming
# the files that differ. One pinned version, so that every machine formats alike.
# Usage: format.sh [--check]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clang_format=clang-format-14
check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *) echo "usage: format.sh [--check]" >&2; exit 2 ;;
esac
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format: $clang_format is missing (bash scripts/setup.sh --tests installs it)" >&2
  exit 1
fi
cd "$here"
# Tracked and new files alike, none that is deleted in the work tree; generated tables (.inc) keep
# their generator's layout.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'core/*.cpp' 'core/*.h' 'shell/*.cpp' 'shell/*.h' 'platform/*.cpp' 'platform/*.h' \
  'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' \
  'packaging/*.cpp' 'packaging/*.h' | sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -r "$clang_format" -i
  exit 0
fi
# The formatter names each line that differs as FILE:LINE:COLUMN: error: ...
status=0
report="$(printf '%s\0' "${files[@]}" | xargs -0 -r "$clang_format" --dry-run --Werror 2>&1)" ||
  status=$?
mapfile -t differ < <(printf '%s\n' "$report" |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ ${#differ[@]} -eq 0 ]; then
  printf '%s\n' "$report" >&2
  echo "format: $clang_format failed" >&2
  exit 1
fi
if [ ${#differ[@]} -gt 0 ]; then
  echo "format: ${#differ[@]} files are not formatted (bash scripts/format.sh formats them):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
