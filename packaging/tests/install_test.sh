#!/usr/bin/env bash
# cmake --install into a scratch prefix: the executable, a valid desktop entry naming it and the
# installed icon, the three icon sizes at their true pixel sizes, and valid AppStream metainfo.
# Usage: install_test.sh BUILD_DIR APP_ID
set -euo pipefail
build="$1" id="$2"
prefix="$(mktemp -d /tmp/varnholt-install.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/varnholt" ] || fail "bin/varnholt missing"
desktop="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop entry invalid"
appstreamcli validate --no-net --pedantic "$metainfo" >/dev/null || {
  appstreamcli validate --no-net --pedantic "$metainfo" >&2
  fail "metainfo invalid"
}

key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = varnholt ] || fail "Exec is '$(key Exec)', not the installed varnholt"
[ "$(key Icon)" = "$id" ] || fail "Icon is '$(key Icon)', not $id"
[ "$(key Terminal)" = false ] || fail "Terminal is not false"
for k in Name Comment Categories StartupWMClass; do
  [ -n "$(key "$k")" ] || fail "$k missing"
done

# Each PNG's header holds its width and height (big-endian, at byte 16).
for size in 32 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "icon ${size}x${size} missing"
  dims="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')"
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size} is $dims"
done
