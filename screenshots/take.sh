#!/usr/bin/env bash
# Runs the program under a virtual X display and saves one PNG per page in screenshots/out/,
# at the default window size (1320 x 860) and at the minimum (1080 x 720). Uses a temporary
# data folder, a private keyring, the terminal simulator and the cloud simulator on loopback;
# it never reaches another address and never drives another X server.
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
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null || true
    [ -n "${cloud_pid:-}" ] && kill "$cloud_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits until a simulator has written the line that names its port (or has died).
wait_for_line() { # file pattern pid
    for _ in $(seq 100); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        kill -0 "$3" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# The demo terminals (TCP, and UDP on the AK3750 platform) on free loopback ports, plus a
# disabled entry where nothing listens.
simulator="$build/tools/terminal-simulator/movra-terminal-simulator"
[ -x "$simulator" ] || { echo "terminal simulator not built: $simulator" >&2; exit 1; }
# Every terminal on its own loopback address, so each row shows its own serial number.
jq '.terminals[0].address = "127.0.0.1" | .terminals[1].address = "127.0.0.2"' \
    tools/terminal-simulator/demo/demo-terminals.json >"$work/terminals.json"
"$simulator" --fixture "$work/terminals.json" --port 0 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ "$(wc -l <"$work/sim.out")" -ge 2 ] && break; sleep 0.1; done
ports=($(sed -n 's/^[^:]*: 127\.0\.0\.[0-9]*:\([0-9]*\).*/\1/p' "$work/sim.out"))
[ ${#ports[@]} -ge 2 ] || { echo "terminal simulator did not start:" >&2; cat "$work/sim.out" >&2; exit 1; }

# The cloud the program talks to: the simulator on loopback, never a real address.
cloud_sim="$build/tools/cloud-simulator/movra-cloud-simulator"
[ -x "$cloud_sim" ] || { echo "cloud simulator not built: $cloud_sim" >&2; exit 1; }
"$cloud_sim" --host 127.0.0.1 --port 0 >"$work/cloud.out" 2>&1 &
cloud_pid=$!
wait_for_line "$work/cloud.out" 'listening on http://127\.0\.0\.1:[0-9]' "$cloud_pid" ||
    { echo "cloud simulator did not start:" >&2; cat "$work/cloud.out" >&2; exit 1; }
cloud_url=$(sed -n 's/^.*listening on \(http:\/\/127\.0\.0\.1:[0-9]*\).*$/\1/p' "$work/cloud.out" | head -1)

mkdir -p "$work/Movra Manager"
cat > "$work/Movra Manager/movra_config.json" <<JSON
{
    "devices": [
        {"name": "ورودی اصلی", "ip": "127.0.0.1", "port": ${ports[0]}, "password": 0, "enabled": true, "force_udp": false, "encoding": "UTF-8", "serial": ""},
        {"name": "انبار مرکزی", "ip": "127.0.0.2", "port": ${ports[1]}, "password": 0, "enabled": true, "force_udp": true, "encoding": "cp1256", "serial": ""},
        {"name": "درب پارکینگ", "ip": "127.0.0.3", "port": 1, "password": 0, "enabled": false, "force_udp": false, "encoding": "UTF-8", "serial": ""}
    ],
    "server": {"url": "$cloud_url"},
    "sync": {"enabled": false, "interval_minutes": 30, "set_time": true, "cloud_commands": true}
}
JSON

. screenshots/xvfb.sh
start_xvfb "$work" 1320x860x24

APPDATA="$work" QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
app_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name "مدیریت حضور و غیاب" | head -1 || true)
[ -n "$window" ] || { echo "the program's window did not appear:" >&2; cat "$work/program.log" >&2; exit 1; }
xdotool windowmove "$window" 0 0
sleep 2 # let the start-up serial read finish and the window settle

# The navigation buttons in the sidebar at the right edge of the window, top to bottom.
names=(devices personnel tools server sync log)
y0=258
step=61
for size in 1320x860 1080x720; do
    width=${size%x*}
    height=${size#*x}
    xdotool windowsize --sync "$window" "$width" "$height" || xdotool windowsize "$window" "$width" "$height"
    sleep 0.7
    for i in "${!names[@]}"; do
        # A message box left open by a page would block the clicks: dismiss it first.
        modal=$(xdotool search --onlyvisible --name "^(خطا|موفق|تأیید)$" 2>/dev/null | head -1 || true)
        [ -n "$modal" ] && xdotool windowactivate --sync "$modal" key Return && sleep 0.3
        xdotool mousemove --window "$window" $((width - 110)) $((y0 + i * step)) click 1
        xdotool mousemove --window "$window" 700 5
        sleep 1
        shot="$out/$size-$i-${names[$i]}.png"
        import -window "$window" "$shot"
        echo "saved $shot"
    done
done

# The personnel profile and the dialogs, at both sizes: each shot is taken after a click at a
# point measured from the window's right edge (the layout is right to left).
click_right() { # distance from the right edge, y
    xdotool mousemove --window "$window" $((width - $1)) "$2" click 1
    sleep 1
}
shoot() { # name [window]
    local target=${2:-$window}
    import -window "$target" "$out/$size-$1.png"
    echo "saved $out/$size-$1.png"
}
front() { # the newest visible window other than the main one
    { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; } | { grep -v "^$window\$" || true; } | tail -1
}
for size in 1320x860 1080x720; do
    width=${size%x*}
    height=${size#*x}
    xdotool windowsize "$window" "$width" "$height"
    sleep 0.7
    xdotool mousemove --window "$window" $((width - 110)) $((y0 + 1 * step)) click 1 # personnel
    sleep 1.5
    click_right 360 185 # "افزودن پرسنل به دستگاه"
    dialog=$(front "افزودن پرسنل به دستگاه")
    [ -n "$dialog" ] && shoot 6-add-person "$dialog" && xdotool windowfocus --sync "$dialog" key Escape && sleep 0.5
    xdotool mousemove --window "$window" 104 290 click 1 # the first person's profile
    sleep 2
    shoot 7-profile
    click_right 440 185 # "اثر انگشتها"
    shoot 8-profile-fingers
    click_right 550 185 # "ترددهای پرسنل"
    shoot 9-profile-attendance
    xdotool mousemove --window "$window" 200 264 click 1 # "تا تاریخ", typed in Latin digits
    xdotool type --delay 60 "1404/12/29"
    sleep 0.5
    shoot 9-profile-attendance-typed
    click_right 341 264 # the calendar button of "از تاریخ"
    calendar=$(front "انتخاب تاریخ")
    [ -n "$calendar" ] && shoot 11-calendar "$calendar" && xdotool windowfocus --sync "$calendar" key Escape && sleep 0.5
    xdotool mousemove --window "$window" 105 107 click 1 # "بازگشت به فهرست"
    sleep 1
    xdotool mousemove --window "$window" $((width - 110)) $((y0 + 2 * step)) click 1 # tools
    sleep 1
    # "اطلاعات دستگاه": the tools page's groups are taller at the default size.
    if [ "$size" = 1320x860 ]; then click_right 464 370; else click_right 424 359; fi
    sleep 1.5
    info=$(front "اطلاعات دستگاه")
    [ -n "$info" ] && shoot 10-information "$info" && xdotool windowfocus --sync "$info" key Escape && sleep 0.5
done
