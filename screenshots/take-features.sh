#!/usr/bin/env bash
# Screenshots of the status board, a terminal's history chart, a backup in progress and an exported
# attendance sheet in screenshots/out/, taken by feature_shots under a private virtual X display.
# The simulators run inside feature_shots on loopback; nothing else is reached.
#   screenshots/take-features.sh [build dir]     (default: build)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
build=${1:-build}
cmake --build "$build" --target feature_shots >/dev/null
command -v Xvfb >/dev/null || { echo "missing Xvfb (scripts/install-deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
cleanup() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
. screenshots/xvfb.sh
start_xvfb "$work" 1400x900x24
QT_QPA_PLATFORM=xcb "$build/screenshots/feature_shots" "$(pwd)/screenshots/out"
