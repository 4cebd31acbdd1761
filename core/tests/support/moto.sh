#!/usr/bin/env bash
# Starts or stops the one moto S3 server that a test run shares (see serve.sh).
# Usage: moto.sh start|stop DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
case "$1" in
  start)
    exec "$here/serve.sh" start "$2" moto bash "$here/../../../tools/moto/moto.sh" -H 127.0.0.1 -p '{port}'
    ;;
  stop) exec "$here/serve.sh" stop "$2" ;;
  *) echo "usage: moto.sh start|stop DIR" >&2; exit 2 ;;
esac
