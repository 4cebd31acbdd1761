#!/bin/sh
# Runs the Secret Service keychain tests against a real gnome-keyring on a private session bus:
# first with the keyring unlocked, then with the same keyring locked (a wrong password), where every
# read and write must fail with the reason instead of waiting for a prompt; then with no session
# bus, with a bus that has no Secret Service, and with a keyring service that has no keyring yet.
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

# No session bus at all.
VARNHOLT_SECRET_SERVICE=no-bus timeout 120 "$bin" --gtest_filter="KeychainSecretService.*"

# A bus on which nothing provides the Secret Service, nor can be started for it.
cat >"$tmp/bare-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
VARNHOLT_SECRET_SERVICE=no-service timeout 120 dbus-run-session --config-file="$tmp/bare-bus.conf" \
    -- "$bin" --gtest_filter="KeychainSecretService.*"

# gnome-keyring started on demand by the bus, in a home that has never had a login keyring.
mkdir "$tmp/fresh-home"
HOME="$tmp/fresh-home" VARNHOLT_SECRET_SERVICE=no-default timeout 120 dbus-run-session -- \
    "$bin" --gtest_filter="KeychainSecretService.*"
