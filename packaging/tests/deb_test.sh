#!/usr/bin/env bash
# The Debian package: CPack builds it from the build tree, its declared dependencies cover the
# libraries the executable links and apt can satisfy them, lintian finds no error in it (its
# warnings are printed), its desktop entry and metainfo validate, its executable is hardened (PIE,
# RELRO bound at start, stack protector, fortified calls), and the executable extracted from it
# (dpkg -x into a scratch root) starts under a virtual display to its first painted frame, with
# the window class and icon the package's desktop entry names.
# Usage: deb_test.sh BUILD_DIR APP_ID. The window's screenshot goes to BUILD_DIR/e2e-artifacts/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)" id="$2"
scratch="$(mktemp -d /tmp/varnholt-deb.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "deb: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
}
deb="$(ls "$scratch"/out/varnholt_*.deb)"

depends="$(dpkg-deb -f "$deb" Depends)"
names="$(tr ',' '\n' <<<"$depends" | awk '{print $1}')"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libsecret-1-0 libnotify4 \
  libsodium23 libcurl4 libssl3 libfmt9 libbrotli1 libexpat1; do
  grep -qx "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done
apt-get -s -qq install "$deb" >"$scratch/apt.log" 2>&1 || {
  cat "$scratch/apt.log" >&2
  fail "apt cannot install it"
}

lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || {
  cat "$scratch/lintian.log" >&2
  fail "lintian reports errors"
}
cat "$scratch/lintian.log"

root="$scratch/root"
dpkg -x "$deb" "$root"
desktop="$root/usr/share/applications/$id.desktop"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
exe="$root/usr/bin/varnholt"
[ -x "$exe" ] && [ -f "$desktop" ] || fail "executable or desktop entry missing"
desktop-file-validate "$desktop" || fail "desktop entry invalid"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "metainfo invalid"
for doc in copyright changelog.gz; do
  [ -f "$root/usr/share/doc/varnholt/$doc" ] || fail "/usr/share/doc/varnholt/$doc missing"
done

readelf -h "$exe" | grep -Eq 'Type: +DYN' || fail "the executable is not position-independent"
readelf -lW "$exe" | grep -q GNU_RELRO || fail "the executable has no RELRO segment"
readelf -dW "$exe" | grep -Eq '\(BIND_NOW\)|\(FLAGS_1\).* NOW' || fail "the executable is not bound at start (BIND_NOW)"
symbols="$(readelf --dyn-syms -W "$exe")"
grep -q ' __stack_chk_fail' <<<"$symbols" || fail "the executable has no stack protector"
grep -Eq ' __[a-z0-9_]+_chk(@| |$)' <<<"$symbols" || fail "the executable calls no fortified functions"
wm_class="$(sed -n 's/^StartupWMClass=//p' "$desktop")"

VARNHOLT_BINARY="$root/usr/bin/varnholt" XDG_DATA_DIRS="$root/usr/share:/usr/share" \
  VARNHOLT_APP_ID="$id" VARNHOLT_WINDOW_CLASS="$wm_class" \
  bash "$here/../../tests/e2e/run.sh" "$build" "$here/first_paint.test.mjs" >"$scratch/window.log" 2>&1 || {
  cat "$scratch/window.log" >&2
  fail "the installed executable did not reach its first paint"
}
