#!/usr/bin/env bash
# Starts or stops the one moto S3 server that a test run shares. State lives in the given folder:
# "port" (read by the tests) and "pid". Usage: moto.sh start|stop DIR
set -euo pipefail
cmd="$1"; dir="$2"
mkdir -p "$dir"
case "$cmd" in
  start)
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
    fi
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
    if command -v moto_server >/dev/null 2>&1; then
      (setsid moto_server -H 127.0.0.1 -p "$port" >"$dir/log" 2>&1 & echo $! >"$dir/pid")
    else
      (setsid python3 -m moto.server -H 127.0.0.1 -p "$port" >"$dir/log" 2>&1 & echo $! >"$dir/pid")
    fi
    for _ in $(seq 1 200); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
        echo "$port" >"$dir/port"
        echo "moto listening on 127.0.0.1:$port"
        exit 0
      fi
      sleep 0.1
    done
    echo "moto did not start; its log:" >&2
    cat "$dir/log" >&2
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      pid=$(cat "$dir/pid")
      kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
      rm -f "$dir/pid" "$dir/port"
    fi
    ;;
  *) echo "usage: moto.sh start|stop DIR" >&2; exit 2 ;;
esac
