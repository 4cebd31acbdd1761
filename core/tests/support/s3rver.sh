#!/usr/bin/env bash
# Starts or stops the s3rver S3 server (npm, installed by scripts/setup.sh) that a test run
# shares, with an empty data folder each time (see serve.sh). Its listing tokens are DES
# ciphertext, which Node's OpenSSL 3 offers only through the legacy provider.
# Usage: s3rver.sh start|stop DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
case "$1" in
  start)
    rm -rf "$2/data"
    exec "$here/serve.sh" start "$2" s3rver node --openssl-legacy-provider \
      "$here/s3rver/node_modules/s3rver/bin/s3rver.js" -d "$2/data" -a 127.0.0.1 -p '{port}' --silent
    ;;
  stop) exec "$here/serve.sh" stop "$2" ;;
  *) echo "usage: s3rver.sh start|stop DIR" >&2; exit 2 ;;
esac
