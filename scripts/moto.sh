#!/usr/bin/env bash
# Runs the project's own moto S3 server (tools/third_party/moto) in the foreground, with the
# writes to one key taken one at a time as S3 takes them (core/tests/support/moto_serialised.py),
# writes to different keys side by side. It runs on Debian's Python, whose packages
# `scripts/setup.sh --tests` installs, whatever python3 comes first on PATH. The arguments are moto_server's; without any it listens on 127.0.0.1:5000.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PYTHONPATH="$here/tools/third_party/moto"
exec /usr/bin/python3 "$here/core/tests/support/moto_serialised.py" "$@"
