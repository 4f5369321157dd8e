#!/usr/bin/env bash
# Screenshots of the operator flows in screenshots/operator/: the add-person refusal, the
# profile's attendance columns, the alert marks and a slow read with its counts and after its
# cancel, at 1366 x 768 and 1080 x 720, plus the tray icon while a terminal fails. Taken by operator_shots under a private virtual X display; the
# simulators run inside it on loopback, nothing else is reached.
#   screenshots/take-operator.sh [build dir]     (default: build)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
build=${1:-build}
cmake --build "$build" --target operator_shots >/dev/null
command -v Xvfb >/dev/null || { echo "missing Xvfb (scripts/install-deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
cleanup() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
. screenshots/xvfb.sh
start_xvfb "$work" 1400x900x24
QT_QPA_PLATFORM=xcb "$build/screenshots/operator_shots" "$(pwd)/screenshots/operator"
