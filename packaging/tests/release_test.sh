#!/usr/bin/env bash
# scripts/release.sh on an executable already built: the artifact is the executable stripped,
# its signature verifies with the key pair, latest.json carries exactly the updater's fields with
# the .minisig text as the signature; bad input is refused with a clear text and leaves nothing.
# Usage: release_test.sh EXECUTABLE
set -euo pipefail
executable="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d /tmp/varnholt-release.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "release test: $*" >&2; exit 1; }
cd "$tmp"
minisign -G -W -p a.pub -s a.key </dev/null >/dev/null
minisign -G -W -p b.pub -s b.key </dev/null >/dev/null

release() { VARNHOLT_RELEASE_EXECUTABLE="$executable" VARNHOLT_RELEASE_DIR="$tmp/$1" \
  bash "$here/scripts/release.sh" "${@:2}"; }
base=https://updates.invalid/varnholt
notes='Fixes “quoted” names, a "JSON" \ backslash and
a second line'
release out a.key a.pub "$base/latest.json" "$base/1.1.3/varnholt-linux-x86_64" "$notes" >/dev/null

artifact=out/varnholt-linux-x86_64
[ -x "$artifact" ] || fail "no executable artifact"
strip -o stripped "$executable"
cmp -s stripped "$artifact" || fail "the artifact is not the stripped executable"
minisign -V -q -p a.pub -m "$artifact" -x "$artifact.minisig" || fail "signature does not verify"
[ "$(head -c 2 <<<"$(sed -n 2p "$artifact.minisig")")" = RU ] || fail "not a prehashed signature"
python3 - out/latest.json "$artifact.minisig" "$notes" "$base/1.1.3/varnholt-linux-x86_64" \
  "$artifact" <<'PY' ||
import json, os, re, sys
manifest, signature, notes, url, artifact = sys.argv[1:]
doc = json.load(open(manifest, encoding="utf-8"))
assert list(doc) == ["version", "notes", "pub_date", "platforms"], list(doc)
assert doc["version"] == "1.1.3" and doc["notes"] == notes, doc
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", doc["pub_date"]), doc["pub_date"]
text = open(signature, encoding="utf-8").read()
assert doc["platforms"] == {"linux-x86_64": {
    "url": url, "signature": text, "size": os.path.getsize(artifact)}}, doc["platforms"]
# The signed comment ties the signature to the version it releases.
assert text.splitlines()[2] == "trusted comment: version:1.1.3 file:varnholt-linux-x86_64", text
PY
  fail "latest.json is not what the updater reads"

# Refusals: each names its fault and leaves no output behind.
while IFS='|' read -r expect args; do
  read -r -a argv <<<"$args"
  if err="$(release refused "${argv[@]}" 2>&1 >/dev/null)"; then
    fail "accepted: $args"
  fi
  [[ "$err" == *"$expect"* ]] || fail "for $args: '$err' does not say '$expect'"
  [ -z "$(ls -A refused 2>/dev/null)" ] || fail "for $args: output left: $(ls -A refused)"
done <<EOF
not an https address of a file|a.key a.pub http://updates.invalid/latest.json $base/v
not an https address of a file|a.key a.pub $base/latest.json $base/
no secret key|missing.key a.pub $base/latest.json $base/v
it is not the secret key's public key|a.key b.pub $base/latest.json $base/v
usage|a.key a.pub $base/latest.json
EOF
