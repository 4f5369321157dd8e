#!/usr/bin/env bash
# Installs, builds and starts Movra Manager against the bundled simulated terminals and
# cloud, all on loopback. The demo keeps its own data folder (.demo/ in the checkout) and
# its own private keyring, so it never touches the user's real configuration or token.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cloud_port=${MOVRA_DEMO_CLOUD_PORT:-18480}
terminal_port=${MOVRA_DEMO_TERMINAL_PORT:-14370}   # TCP terminal; the UDP one takes the next port
token=demo-token

if [ "${1:-}" != "--inner" ]; then
    ./scripts/install-deps.sh
    # The demo's program sends attendance and asks the time at the local cloud simulator.
    cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMOVRA_DEFAULT_SERVER_URL="http://127.0.0.1:${cloud_port}" >/dev/null
    cmake --build build-demo -j"$(nproc)" --target movra movra-terminal-simulator movra-cloud-simulator
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display found; starting the program on a virtual display (xvfb-run)." >&2
        exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" --inner
    fi
    # A private D-Bus session with its own keyring keeps the demo token out of the desktop's keyring.
    exec dbus-run-session -- "$0" --inner
fi

# Inside the private session: an unlocked keyring, the simulators, then the program.
keyring_dir=$(mktemp -d)
chmod 700 "$keyring_dir"
export XDG_DATA_HOME="$keyring_dir" XDG_RUNTIME_DIR="$keyring_dir"
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets)"
eval "$(gnome-keyring-daemon --start --components=secrets)"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true
    rm -rf "$keyring_dir"
}
trap cleanup EXIT INT TERM

# Recreated at every start: each run begins from the same terminals, cloud and settings.
demo_dir="$root/.demo"
rm -rf "$demo_dir"
mkdir -p "$demo_dir/appdata/Movra Manager"

# Each demo terminal gets its own loopback address, as every terminal of a site has its own
# IP: the program keeps the serial numbers it reads per address, so two terminals behind one
# address would show one serial number.
first_ip=127.0.0.1
second_ip=127.0.0.2
jq --arg first "$first_ip" --arg second "$second_ip" \
    '.terminals[0].address = $first | .terminals[1].address = $second' \
    tools/terminal-simulator/demo/demo-terminals.json >"$demo_dir/demo-terminals.json"

./build-demo/tools/terminal-simulator/movra-terminal-simulator \
    --fixture "$demo_dir/demo-terminals.json" --port "$terminal_port" \
    --live-punch-seconds "${MOVRA_DEMO_PUNCH_SECONDS:-5}" \
    >"$demo_dir/terminals.log" 2>&1 &
pids+=($!)
./build-demo/tools/cloud-simulator/movra-cloud-simulator --port "$cloud_port" --token "$token" \
    --state "$demo_dir/cloud-state.json" >"$demo_dir/cloud.log" 2>&1 &
pids+=($!)

# Both simulators print a line per listening peer; a port already taken ends them instead.
ready=0
for _ in $(seq 100); do
    if [ "$(grep -c ':[0-9]* (' "$demo_dir/terminals.log")" -ge 2 ] && grep -q listening "$demo_dir/cloud.log"; then
        ready=1
        break
    fi
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || break 2
    done
    sleep 0.1
done
cat "$demo_dir/terminals.log" "$demo_dir/cloud.log"
if [ "$ready" != 1 ]; then
    echo "The simulators did not start (is port ${terminal_port}, $((terminal_port + 1)) or ${cloud_port} taken? Set MOVRA_DEMO_TERMINAL_PORT / MOVRA_DEMO_CLOUD_PORT)." >&2
    exit 1
fi

# The two demo terminals and the cloud token. The token in the file is read once and moved
# into the keyring on the program's first save, as with any older configuration file.
cat >"$demo_dir/appdata/Movra Manager/movra_config.json" <<JSON
{
    "devices": [
        {
            "name": "دستگاه ورودی ساختمان مرکزی",
            "ip": "${first_ip}",
            "port": ${terminal_port},
            "password": 0,
            "enabled": true,
            "force_udp": false,
            "encoding": "UTF-8",
            "serial": ""
        },
        {
            "name": "دستگاه انبار (UDP)",
            "ip": "${second_ip}",
            "port": $((terminal_port + 1)),
            "password": 0,
            "enabled": true,
            "force_udp": true,
            "encoding": "cp1256",
            "serial": ""
        }
    ],
    "server": {
        "url": "http://127.0.0.1:${cloud_port}",
        "token": "${token}"
    },
    "sync": {
        "enabled": false,
        "interval_minutes": 10
    }
}
JSON

echo "Data folder: $demo_dir/appdata/Movra Manager (cloud simulator state: $demo_dir/cloud-state.json)"
echo "To stop the demo without a tray: close the window and choose «خروج از برنامه», or press Ctrl+C here."
export APPDATA="$demo_dir/appdata"
status=0
./build-demo/shell/movra || status=$?
exit $status
