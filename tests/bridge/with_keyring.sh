#!/bin/sh
# Runs a test program under a private D-Bus session with an unlocked
# gnome-keyring of its own, in a fresh home that is removed afterwards.
# Exits 77 (skipped) when the tools are not installed.
set -eu

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

home=$(mktemp -d "${TMPDIR:-/tmp}/nivor-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/data" "$home/config" "$home/runtime" "$home/cache"
chmod 700 "$home/runtime"

export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/runtime" XDG_CACHE_HOME="$home/cache"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

dbus-run-session -- sh -c '
  printf secret | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' keyring "$@"
