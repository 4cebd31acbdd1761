#!/usr/bin/env bash
# Makes a release that the updater installs: a Release build carrying the update manifest's
# address and the release-signing public key, its executable signed with minisign, the
# latest.json pointing at it, and the Debian package of the same build.
#
# Usage: scripts/release.sh SECRET_KEY PUBLIC_KEY MANIFEST_URL EXECUTABLE_URL [NOTES]
#   SECRET_KEY PUBLIC_KEY  a minisign key pair (minisign -G); minisign asks for its password
#   MANIFEST_URL           https address latest.json will be served at (built into the program)
#   EXECUTABLE_URL         https address the signed executable will be served at
# Output in build-release/release/ (VARNHOLT_RELEASE_DIR overrides): the executable, named as the
# last part of EXECUTABLE_URL, its .minisig, latest.json and varnholt_VERSION_ARCH.deb.
# VARNHOLT_RELEASE_EXECUTABLE=PATH signs that executable as it is instead of building one (no
# package then; its update address and key are whatever it was built with).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
die() { echo "release: $*" >&2; exit 1; }

[ $# -ge 4 ] && [ $# -le 5 ] ||
  die "usage: scripts/release.sh SECRET_KEY PUBLIC_KEY MANIFEST_URL EXECUTABLE_URL [NOTES]"
secret="$1" public="$2" manifest_url="$3" executable_url="$4" notes="${5:-}"
[ -f "$secret" ] || die "no secret key at $secret"
[ -f "$public" ] || die "no public key at $public"
for url in "$manifest_url" "$executable_url"; do
  # The updater fetches over HTTPS only.
  [[ "$url" =~ ^https://[^/?#]+/.*[^/]$ ]] || die "not an https address of a file: $url"
done
name="${executable_url##*/}"
version="$(sed -n 's/^project(varnholt VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
out="${VARNHOLT_RELEASE_DIR:-$here/build-release/release}"

if [ -n "${VARNHOLT_RELEASE_EXECUTABLE:-}" ]; then
  executable="$VARNHOLT_RELEASE_EXECUTABLE"
  [ -x "$executable" ] || die "no executable at $executable"
  deb=""
else
  bash "$here/scripts/setup.sh" --tests
  build="$here/build-release"
  host="${manifest_url#https://}"
  host="${host%%/*}"
  host="${host##*@}"
  host="${host%%:*}"
  # The package's build, with the update address and key built in.
  VARNHOLT_PACKAGE_DIR="$build" bash "$here/scripts/package.sh" \
    -DVARNHOLT_UPDATE_ENDPOINT="$manifest_url" -DVARNHOLT_UPDATE_PUBKEY="$(base64 -w0 <"$public")" \
    -DVARNHOLT_UPDATE_HOST="$host" >/dev/null
  executable="$build/shell/varnholt"
  deb="$(ls "$build"/varnholt_"$version"_*.deb)"
fi

# Everything is made beside the output and moved in only once the signature checks out.
mkdir -p "$out"
stage="$(mktemp -d "$out/.stage.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
# Stripped as the package strips it, so the updater installs the package's executable.
strip -o "$stage/$name" "$executable"
chmod 0755 "$stage/$name"
# The trusted comment is signed with the file: it ties this signature to this version, so an older
# release cannot be offered under a newer number.
minisign -S -s "$secret" -m "$stage/$name" -x "$stage/$name.minisig" \
  -t "version:$version file:$name" || die "signing failed"
minisign -V -q -p "$public" -m "$stage/$name" -x "$stage/$name.minisig" >/dev/null 2>&1 ||
  die "the signature does not verify with $public: it is not the secret key's public key"
python3 - "$version" "$notes" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$executable_url" \
  "$stage/$name.minisig" "$stage/$name" >"$stage/latest.json" <<'EOF'
import json, os, sys
version, notes, pub_date, url, signature, executable = sys.argv[1:]
with open(signature, encoding="utf-8") as f:
    text = f.read()
json.dump({"version": version, "notes": notes, "pub_date": pub_date,
           "platforms": {"linux-x86_64": {"url": url, "signature": text,
                                          "size": os.path.getsize(executable)}}},
          sys.stdout, ensure_ascii=False, indent=2)
print()
EOF
[ -z "$deb" ] || cp "$deb" "$stage/"
for f in "$stage"/* ; do
  mv -f "$f" "$out/"
done
echo "release: $version in $out"
