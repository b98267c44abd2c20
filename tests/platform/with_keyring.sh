#!/bin/sh
# Runs the Secret Service tests inside a private session bus with a fresh, unlocked keyring.
# Usage: dbus-run-session -- sh with_keyring.sh <test executable>
# gnome-keyring-daemon leaves when the session bus ends.
set -eu
command -v gnome-keyring-daemon >/dev/null || exit 77
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'pw' | gnome-keyring-daemon --unlock --components=secrets)"
status=0
NIVORA_TEST_SECRET_SERVICE=1 "$1" --gtest_filter='SecretService.*' || status=$?
exit $status
