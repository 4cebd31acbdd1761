#!/usr/bin/env bash
# Runs the benchmarks (bench/run): release build, its own moto server, one table on stdout.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec bash "$here/bench/run" "$@"
