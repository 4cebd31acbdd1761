#!/usr/bin/env bash
# End-to-end tests of the real executable: WebKitWebDriver starts build/shell/varnholt with
# --automation under a virtual display and a private session bus with an unlocked keyring, and
# every *.test.mjs here drives its page, one file after the other (support.mjs is their shared
# part). Usage: tests/e2e/run.sh BUILD_DIR [FILE.test.mjs...]. Screenshots are kept in
# BUILD_DIR/e2e-artifacts/. VARNHOLT_BINARY names another executable to drive (an installed one).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
binary="${VARNHOLT_BINARY:-$build/shell/varnholt}"
shift || true
if [ ! -x "$binary" ]; then
  echo "e2e: $binary is not built (shell build off); nothing to run"
  exit 0
fi
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

artifacts="$build/e2e-artifacts"
mkdir -p "$artifacts"
home="$(mktemp -d /tmp/varnholt-e2e.XXXXXX)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/runtime"
chmod 0700 "$home/runtime"

port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime"
export VARNHOLT_BINARY="$binary" VARNHOLT_E2E_ARTIFACTS="$artifacts"
export VARNHOLT_HEADLESS="$build/tools/varnholt-headless" VARNHOLT_E2E_TMP="$home/tmp"
export VARNHOLT_SEED_TOOL="$build/tools/bench_workspace"
mkdir -p "$VARNHOLT_E2E_TMP"
if [ $# -gt 0 ]; then files="$*"; else files="$(cd "$here" && ls *.test.mjs | tr '\n' ' ')"; fi
export WEBDRIVER_URL="http://127.0.0.1:$port"
unset SENTRY_DSN

xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash -c '
  set -u
  printf %s e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  WebKitWebDriver --host=127.0.0.1 --port='"$port"' >"$VARNHOLT_E2E_ARTIFACTS/webdriver.log" 2>&1 &
  driver=$!
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/'"$port"') 2>/dev/null && break
    sleep 0.1
  done
  cd "'"$here"'" && node --test --test-concurrency=1 '"$files"'
  status=$?
  kill "$driver" 2>/dev/null
  wait "$driver" 2>/dev/null
  exit $status
'
