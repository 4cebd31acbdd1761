#!/usr/bin/env bash
# Builds everything (page assets included) into build/, warnings as errors. Extra arguments go to
# cmake's configure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNHOLT_BUILD_DIR:-$here/build}"
if [ -f "$here/ui/package.json" ]; then
  (cd "$here/ui" && npm run --silent build)
fi
cmake -S "$here" -B "$build" -G Ninja -DVARNHOLT_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
