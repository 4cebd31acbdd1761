#!/usr/bin/env bash
# Runs the project's own moto S3 server (moto/ beside this script) in the foreground, with the
# writes to one key taken one at a time as S3 takes them (moto_serialised.py), writes to different
# keys side by side. It runs on Debian's Python, whose packages `scripts/setup.sh --moto` installs,
# whatever python3 comes first on PATH; Python looks in this folder first, so a moto installed
# elsewhere on the machine is not used. The arguments are moto_server's; without any it listens on
# 127.0.0.1:5000.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/moto_serialised.py" "$@"
