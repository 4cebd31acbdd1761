#!/usr/bin/env bash
# Starts or stops the one moto S3 server that a test run shares (see serve.sh).
# Usage: moto.sh start|stop DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
case "$1" in
  start)
    # Where moto's own Python is at hand, its writes are made atomic as S3's are (see the script).
    if python3 -c 'import moto.server' >/dev/null 2>&1; then
      exec "$here/serve.sh" start "$2" moto python3 "$here/moto_serialised.py" -H 127.0.0.1 -p '{port}'
    fi
    exec "$here/serve.sh" start "$2" moto moto_server -H 127.0.0.1 -p '{port}'
    ;;
  stop) exec "$here/serve.sh" stop "$2" ;;
  *) echo "usage: moto.sh start|stop DIR" >&2; exit 2 ;;
esac
