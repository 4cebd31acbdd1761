#!/usr/bin/env bash
# Installs every Debian and npm package the project needs on a fresh Debian 12 machine.
# Idempotent: when everything is present it prints nothing and returns at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debs=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsodium-dev libssl-dev libcurl4-openssl-dev libexpat1-dev nlohmann-json3-dev libfmt-dev
  libbrotli-dev brotli libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libayatana-appindicator3-dev libnotify-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  dbus dbus-x11 gnome-keyring xvfb xauth webkit2gtk-driver x11-utils xclip
  openssl curl
  librsvg2-bin desktop-file-utils appstream lintian minisign
  python3-gi clang-format-14
)
missing=()
# Node.js (with npm) may come from another packaging than Debian's; only ask for it when absent.
command -v node >/dev/null 2>&1 || debs+=(nodejs)
command -v npm >/dev/null 2>&1 || debs+=(npm)
# One query for all of them: a query per package costs seconds.
declare -A installed=()
while read -r name status; do
  [ "$status" = ii ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${debs[@]}" 2>/dev/null || true)
for p in "${debs[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The moto S3 server for storage tests (python 3.11 is on these machines; moto comes with it).
if ! command -v moto_server >/dev/null 2>&1 && ! python3 -c 'import moto.server' >/dev/null 2>&1; then
  echo "setup: moto_server is missing and cannot be installed from the reachable registries" >&2
  exit 1
fi

# Page dependencies and the s3rver test server, pinned by their lock files.
for dir in "$here/ui" "$here/tests/e2e" "$here/core/tests/support/s3rver"; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      echo "setup: npm ci in ${dir#$here/}"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    fi
  fi
done
