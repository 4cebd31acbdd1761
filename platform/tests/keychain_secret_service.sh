#!/bin/sh
# Runs the Secret Service keychain tests against a real gnome-keyring on a private session bus:
# first with the keyring unlocked, then with the same keyring locked (a wrong password), where every
# read and write must fail with the service's reason instead of waiting for a prompt.
# Usage: keychain_secret_service.sh TEST_BINARY
set -eu
bin="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/home"
mkdir -m 0700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
# No display: an unlock prompt can then never appear and wait for a user.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

session() {
    password="$1"; mode="$2"
    VARNHOLT_SECRET_SERVICE="$mode" timeout 120 dbus-run-session -- sh -c '
        printf %s "$0" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
        exec "$1" --gtest_filter="KeychainSecretService.*"' "$password" "$bin"
}
session PW unlocked
session WRONG locked
