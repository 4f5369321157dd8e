#!/usr/bin/env bash
# Every page and the personnel profile on a 1366 x 768 screen at 100 % and a 1920 x 1080 screen
# at 125 % and 150 % (QT_SCREEN_SCALE_FACTORS), each in the room a Windows desktop leaves, written to
# screenshots/pages/. 96 dots per inch (QT_FONT_DPI), so that the scale is exactly the one asked for. page_shots runs the simulators in its own process, on loopback; each size
# gets a private virtual X display of its own.
#   screenshots/take-pages.sh [build dir]     (default: build)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
build=${1:-build}
cmake --build "$build" --target page_shots >/dev/null
command -v Xvfb >/dev/null || { echo "missing Xvfb (scripts/install-deps.sh installs it)" >&2; exit 1; }
out="$(pwd)/screenshots/pages"
mkdir -p "$out"
. screenshots/xvfb.sh
shoot() { # screen size, scale, name prefix
    local work
    work=$(mktemp -d)
    start_xvfb "$work" "$1x24"
    QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 QT_SCREEN_SCALE_FACTORS="$2" "$build/screenshots/page_shots" "$out" "$3" || status=1
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
status=0
shoot 1366x768 1 1366x768-100
shoot 1920x1080 1.25 1920x1080-125
shoot 1920x1080 1.5 1920x1080-150
exit $status
