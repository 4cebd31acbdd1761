#!/usr/bin/env bash
# Starts or stops one loopback server that a test run shares. State lives in the given folder:
# "port" (read by the tests), "pid" and "log".
#   serve.sh start DIR NAME PROGRAM [ARGS...]   an argument "{port}" becomes the free port chosen
#   serve.sh stop DIR
set -euo pipefail
cmd="$1"; dir="$2"
mkdir -p "$dir"
stop() {
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    rm -f "$dir/pid" "$dir/port"
  fi
}
case "$cmd" in
  start)
    name="$3"; shift 3
    stop
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
    args=()
    for a in "$@"; do args+=("${a//\{port\}/$port}"); done
    (setsid "${args[@]}" >"$dir/log" 2>&1 & echo $! >"$dir/pid")
    for _ in $(seq 1 200); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
        echo "$port" >"$dir/port"
        echo "$name listening on 127.0.0.1:$port"
        exit 0
      fi
      sleep 0.1
    done
    echo "$name did not start; its log:" >&2
    cat "$dir/log" >&2
    exit 1
    ;;
  stop) stop ;;
  *) echo "usage: serve.sh start DIR NAME PROGRAM [ARGS...] | serve.sh stop DIR" >&2; exit 2 ;;
esac
