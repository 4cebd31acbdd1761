#!/usr/bin/env bash
# Set-up, build and every test: the one command a fresh Debian 12 machine needs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# npm's notice of a newer npm is no part of this command's output.
export npm_config_update_notifier=false
build="${VARNHOLT_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh" --tests
bash "$here/scripts/format.sh" --check
# Named, so that a build folder that the run command configured before GoogleTest was installed
# (and so without the tests) is configured again, now with them.
bash "$here/scripts/build.sh" -DVARNHOLT_BUILD_TESTS=ON
if [ -f "$here/ui/package.json" ]; then
  (cd "$here/ui" && npm run --silent lint && npm run --silent test)
fi
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$(nproc)")
bash "$here/scripts/sanitize.sh" "$build"
if [ -x "$here/tests/e2e/run.sh" ]; then
  bash "$here/tests/e2e/run.sh" "$build"
fi
