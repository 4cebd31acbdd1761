#!/usr/bin/env bash
# Set-up, build and start: installs what is missing, builds everything and opens the window.
# Arguments go to the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNHOLT_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
exec "$build/shell/varnholt" "$@"
