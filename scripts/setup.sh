#!/usr/bin/env bash
# Installs the Debian and npm packages that building and running the program need on a fresh
# Debian 12 machine; with --package also what making its Debian package needs; with --tests also
# those of the tests, the benchmarks and the release; with --moto only what the project's own moto S3 server (tools/moto, started by tools/moto/moto.sh)
# runs on, and curl. Debian packages are installed as root: through sudo when not run as root.
# Idempotent: when everything is present it prints nothing and returns at once.
set -euo pipefail
# npm's notice of a newer npm is no part of the set-up's output.
export npm_config_update_notifier=false
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=program
case "${1:-}" in
  "") ;;
  --package) mode=package ;;
  --tests) mode=tests ;;
  --moto) mode=moto ;;
  *) echo "usage: setup.sh [--package | --tests | --moto]" >&2; exit 2 ;;
esac

# What moto's S3 and IAM modules import, for Debian's python3; curl is how its callers reach it.
moto_debs=(
  python3 python3-boto3 python3-botocore python3-cryptography python3-flask python3-flask-cors
  python3-requests python3-responses python3-werkzeug python3-xmltodict curl
)
if [ "$mode" = moto ]; then
  debs=("${moto_debs[@]}")
else
  debs=(
    build-essential cmake ninja-build pkg-config git ca-certificates
    libsodium-dev libssl-dev libcurl4-openssl-dev libexpat1-dev nlohmann-json3-dev libfmt-dev
    libbrotli-dev brotli libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
    libayatana-appindicator3-dev libnotify-dev librsvg2-bin
  )
  # Node.js (with npm) may come from another packaging than Debian's; only ask for it when absent.
  # Debian 12's own (18) builds the page.
  command -v node >/dev/null 2>&1 || debs+=(nodejs)
  command -v npm >/dev/null 2>&1 || debs+=(npm)
fi
# CPack reads the libraries the executable links with `file` (and dpkg-dev's dpkg-shlibdeps).
if [ "$mode" = package ] || [ "$mode" = tests ]; then
  debs+=(file dpkg-dev)
fi
if [ "$mode" = tests ]; then
  debs+=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    dbus dbus-x11 gnome-keyring xvfb xauth webkit2gtk-driver x11-utils xclip
    openssl
    desktop-file-utils appstream lintian minisign
    python3-gi clang-format-14
    "${moto_debs[@]}"
  )
fi
missing=()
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
  if [ "$(id -u)" -eq 0 ]; then
    SUDO=
  elif command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "setup: installing Debian packages needs root: run this as root, or install sudo" >&2
    exit 1
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

npm_dirs=()
[ "$mode" = moto ] || npm_dirs+=("$here/ui")
if [ "$mode" = tests ]; then
  npm_dirs+=("$here/tests/e2e" "$here/core/tests/support/s3rver")
fi

# The page's dependencies (with --tests also the real-window tests' and the s3rver test server's),
# pinned by their lock files.
for dir in "${npm_dirs[@]+"${npm_dirs[@]}"}"; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      echo "setup: npm ci in ${dir#$here/}"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    fi
  fi
done
