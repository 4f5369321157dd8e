#!/usr/bin/env bash
# Runs the program under a virtual X display at 1320 x 860 and saves one PNG per page in
# screenshots/out/. Uses a temporary data folder and a private keyring, never the user's own.
#   screenshots/take.sh [build dir]     (default: build)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
root=$(pwd)
build=${1:-build}
program="$build/shell/movra"
[ -x "$program" ] || { echo "program not built: $program" >&2; exit 1; }
for tool in Xvfb import xdotool jq; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

if [ -z "${MOVRA_KEYRING_READY:-}" ]; then
    exec ./scripts/with-keyring.sh "$self" "$@"
fi

out="$root/screenshots/out"
mkdir -p "$out"
work=$(mktemp -d)
display=:$((90 + RANDOM % 9))
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The demo terminals (TCP, and UDP on the AK3750 platform) on free loopback ports, plus a
# disabled entry where nothing listens.
simulator="$build/tools/terminal-simulator/movra-terminal-simulator"
[ -x "$simulator" ] || { echo "terminal simulator not built: $simulator" >&2; exit 1; }
# Every terminal on its own loopback address: the program keeps serial numbers per address.
jq '.terminals[0].address = "127.0.0.1" | .terminals[1].address = "127.0.0.2"' \
    tools/terminal-simulator/demo/demo-terminals.json >"$work/terminals.json"
"$simulator" --fixture "$work/terminals.json" --port 0 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ "$(wc -l <"$work/sim.out")" -ge 2 ] && break; sleep 0.1; done
ports=($(sed -n 's/^[^:]*: 127\.0\.0\.[0-9]*:\([0-9]*\).*/\1/p' "$work/sim.out"))
[ ${#ports[@]} -ge 2 ] || { echo "terminal simulator did not start:" >&2; cat "$work/sim.out" >&2; exit 1; }
mkdir -p "$work/Movra Manager"
cat > "$work/Movra Manager/movra_config.json" <<JSON
{
    "devices": [
        {"name": "ورودی اصلی", "ip": "127.0.0.1", "port": ${ports[0]}, "password": 0, "enabled": true, "force_udp": false, "encoding": "UTF-8", "serial": ""},
        {"name": "انبار مرکزی", "ip": "127.0.0.2", "port": ${ports[1]}, "password": 0, "enabled": true, "force_udp": true, "encoding": "cp1256", "serial": ""},
        {"name": "درب پارکینگ", "ip": "127.0.0.3", "port": 1, "password": 0, "enabled": false, "force_udp": false, "encoding": "UTF-8", "serial": ""}
    ],
    "server": {"url": "https://cloud.example.com"},
    "sync": {"enabled": false, "interval_minutes": 30}
}
JSON

Xvfb "$display" -screen 0 1320x860x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

APPDATA="$work" QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
app_pid=$!
window=$(xdotool search --sync --onlyvisible --name "مدیریت حضور و غیاب" | head -1)
xdotool windowmove "$window" 0 0
sleep 2 # let the start-up serial read finish and the window settle

# The navigation buttons in the sidebar at the right edge, top to bottom.
names=(devices personnel tools server sync log)
x=1210
y0=264
step=53
for i in "${!names[@]}"; do
    # A message box left open by a page would block the clicks: dismiss it first.
    modal=$(xdotool search --onlyvisible --name "^(خطا|موفق|تأیید)$" 2>/dev/null | head -1 || true)
    [ -n "$modal" ] && xdotool windowactivate --sync "$modal" key Return && sleep 0.3
    xdotool mousemove $x $((y0 + i * step)) click 1
    xdotool mousemove 700 5
    sleep 0.7
    import -window root "$out/$i-${names[$i]}.png"
    echo "saved $out/$i-${names[$i]}.png"
done
