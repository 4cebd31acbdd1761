#!/usr/bin/env bash
# Set-up, build and every test: the one command a fresh Debian 12 machine needs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNHOLT_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh"
bash "$here/scripts/format.sh" --check
bash "$here/scripts/build.sh"
if [ -f "$here/ui/package.json" ]; then
  (cd "$here/ui" && npm run --silent lint && npm run --silent test)
fi
(cd "$build" && ctest --output-on-failure -j "$(nproc)")
bash "$here/scripts/sanitize.sh" "$build"
if [ -x "$here/tests/e2e/run.sh" ]; then
  bash "$here/tests/e2e/run.sh" "$build"
fi
