#!/usr/bin/env bash
# Set-up, build and start: installs what the program needs and is missing (not what the tests
# need), builds the executable and its page (not the tests) and opens the window. Arguments go to
# the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# npm's notice of a newer npm is no part of this command's output.
export npm_config_update_notifier=false
build="${VARNHOLT_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" --target varnholt
exec "$build/shell/varnholt" "$@"
