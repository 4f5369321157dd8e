#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# Secret Service, so tests use real protected storage and never the user's own.
set -euo pipefail
if [ "${1:-}" = "--inner" ]; then
    shift
    export MOVRA_KEYRING_READY=1
    keyring_dir=$(mktemp -d)
    export XDG_DATA_HOME="$keyring_dir" XDG_RUNTIME_DIR="$keyring_dir"
    chmod 700 "$keyring_dir"
    # An empty password unlocks the fresh login keyring at once.
    eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets)"
    eval "$(gnome-keyring-daemon --start --components=secrets)"
    export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
    status=0
    "$@" || status=$?
    kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true
    rm -rf "$keyring_dir"
    exit $status
fi
exec dbus-run-session -- "$0" --inner "$@"
