#!/usr/bin/env bash
# Builds into build/ (VARNHOLT_BUILD_DIR overrides), warnings as errors: everything, the page
# included, or only the targets named with --target NAME. Other arguments go to cmake's configure,
# which runs only when the build folder has no build files yet or when arguments are given that
# differ from the last configure's (the cache keeps earlier ones); otherwise the build files re-run
# it themselves when a CMake file changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNHOLT_BUILD_DIR:-$here/build}"
configure=(-G Ninja -DVARNHOLT_WERROR=ON)
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) targets+=(--target "$2"); shift 2 ;;
    *) configure+=("$1"); shift ;;
  esac
done
stamp="$build/.configure-args"
args="$(printf '%q ' "${configure[@]}")"
if [ ! -f "$build/build.ninja" ] || { [ ${#configure[@]} -gt 2 ] && [ "$(cat "$stamp" 2>/dev/null)" != "$args" ]; }; then
  cmake -S "$here" -B "$build" "${configure[@]}" >/dev/null
  printf '%s' "$args" >"$stamp"
fi
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
