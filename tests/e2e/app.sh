#!/usr/bin/env bash
# Starts the executable for the driver with a home of its own: "--e2e-home=DIR" (first argument)
# becomes HOME and the XDG directories below it; every other argument goes to the program.
set -euo pipefail
if [[ "${1:-}" == --e2e-home=* ]]; then
  home="${1#--e2e-home=}"
  shift
  mkdir -p "$home"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache"
fi
exec "$VARNHOLT_BINARY" "$@"
