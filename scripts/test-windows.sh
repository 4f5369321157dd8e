#!/usr/bin/env bash
# Tests the cross-built Windows program under Wine (build it first: scripts/build-windows.sh).
#  1. the whole CTest suite of the Windows build, offscreen, in a private Wine prefix;
#  2. the installer, silently, into a folder with spaces and parentheses;
#  3. the installed program on a virtual display against the simulators (themselves Windows
#     programs): its window opens, the terminals are read over TCP and UDP, a manual sync reaches
#     the cloud simulator and the token lands in the Windows credential store, not in the file.
#     A screenshot of the window after the sync goes to screenshots/windows-after-sync.png;
#  4. the uninstaller, which must leave the data folder.
# Everything listens and connects on loopback only. Exits non-zero on any failure.
#
#   MOVRA_WIN_CACHE, MOVRA_WIN_BUILD  as for build-windows.sh
#   MOVRA_WIN_TEST_JOBS               parallel tests (default: number of cores)
#   scripts/test-windows.sh [--suite-only | --program-only] [extra ctest arguments]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CACHE="${MOVRA_WIN_CACHE:-/opt/movra-win}"
BUILD="${MOVRA_WIN_BUILD:-$ROOT/build-win}"
JOBS="${MOVRA_WIN_TEST_JOBS:-$(nproc)}"
SUITE=1
PROGRAM=1
case "${1:-}" in
    --suite-only) PROGRAM=""; shift ;;
    --program-only) SUITE=""; shift ;;
esac
HOST=x86_64-w64-mingw32
VERSION="$(sed -n 's/^project(movra VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
SETUP="$ROOT/dist/MovraManager-$VERSION-setup.exe"

[ -f "$BUILD/CTestTestfile.cmake" ] || { echo "no Windows build in $BUILD (run scripts/build-windows.sh)" >&2; exit 1; }
for tool in wine wineserver Xvfb import xdotool jq; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-windows-deps.sh installs it)" >&2; exit 1; }
done

log() { printf '== %s\n' "$*" >&2; }
winpath() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }

TMP="$(mktemp -d /tmp/movra-wine.XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # Ends only the Wine server (and its programs) of this private prefix.
    WINEPREFIX="$TMP/prefix" wineserver -k 2>/dev/null || true
    [ -n "${MOVRA_WIN_KEEP:-}" ] && echo "kept $TMP" >&2 || rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

# A private 64-bit prefix; no Mono or Gecko prompts.
export WINEPREFIX="$TMP/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
log "creating a Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w

# Wine hands the program no QT_* variable of its own; a WINE-prefixed one arrives without the prefix.
GCC_DLLS="$(dirname "$($HOST-g++-posix -print-libgcc-file-name)")"
export WINEPATH="$(winpath "$CACHE/qt5/bin");$(winpath "$GCC_DLLS");$(winpath "/usr/$HOST/lib")"
export WINEQT_LOGGING_TO_CONSOLE=1

status=0

# ---- 1. the suite ----------------------------------------------------------------------------
if [ -n "$SUITE" ]; then
    log "running the Windows test suite under Wine"
    t0=$SECONDS
    set +e
    WINEQT_QPA_PLATFORM=offscreen \
    WINEQT_PLUGIN_PATH="$(winpath "$CACHE/qt5/plugins");$(winpath "$BUILD/plugins")" \
        ctest --test-dir "$BUILD" --output-on-failure --output-junit "$TMP/ctest-all.xml" --test-output-size-passed 4000000 -j"$JOBS" "$@" 2>&1 \
        | tee "$TMP/ctest.log" | tail -n 400
    rc=${PIPESTATUS[0]}
    set -e
    log "suite took $((SECONDS - t0)) s"
    # The summary once more, at the end of the output.
    grep -E "tests passed|tests failed|^\s+[0-9]+ - " "$TMP/ctest.log" >&2 || true
    grep -o 'Totals: [0-9]* passed, [0-9]* failed, [0-9]* skipped' "$TMP/ctest-all.xml" 2>/dev/null \
        | awk '{p+=$2; f+=$4; s+=$6} END {printf "test functions (QtTest rows): %d passed, %d failed, %d skipped\n", p, f, s}' >&2
    [ "$rc" -eq 0 ] || status=1
fi

[ -z "$PROGRAM" ] && exit $status

# ---- 2. install -------------------------------------------------------------------------------
[ -f "$SETUP" ] || { echo "no installer $SETUP (run scripts/build-windows.sh)" >&2; exit 1; }
unset WINEPATH  # the installed program must find everything beside itself
INSTALL_WIN='C:\Program Files (x86)\Movra Manager'
INSTALL_UNIX="$WINEPREFIX/drive_c/Program Files (x86)/Movra Manager"
log "installing silently into $INSTALL_WIN"
# NSIS takes the folder unquoted after /D=, as the end of its command line: cmd passes it as is.
wine cmd /c "$(winpath "$SETUP") /S /D=$INSTALL_WIN"
wineserver -w
for f in movra.exe qt.conf Qt5Core.dll platforms/qwindows.dll imageformats/movra_webp.dll Fonts/IRANSansWeb.ttf \
         Sarvik_FA.webp favicon.ico translations/qtbase_fa.qm uninstall.exe; do
    [ -f "$INSTALL_UNIX/$f" ] || { echo "FAIL: the installer did not place $f" >&2; exit 1; }
done
ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Movra Manager/"*.lnk >/dev/null \
    || { echo "FAIL: no Start-menu entry" >&2; exit 1; }

# ---- 3. the program against the simulators ----------------------------------------------------
# Wine's desktop started without a display so far: restart it on a virtual one.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
display=":$((80 + RANDOM % 9))"
Xvfb "$display" -screen 0 1320x860x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
exe() { printf '%s/%s.exe' "$BUILD" "$1"; }
DEMO_PORT="${MOVRA_WIN_DEMO_CLOUD_PORT:-18581}"
export WINEPATH="$(winpath "$CACHE/qt5/bin");$(winpath "$GCC_DLLS");$(winpath "/usr/$HOST/lib")"
# The TCP and the UDP terminal, ports chosen by the simulator.
# Under Wine a UDP socket bound to 127.0.0.2 answers from 127.0.0.1, which a connected client
# (the program's UDP transport) rightly ignores: the UDP terminal shares 127.0.0.1 here.
UDP_ADDRESS="${MOVRA_WIN_UDP_ADDRESS:-127.0.0.1}"
jq --arg udp "$UDP_ADDRESS" '.terminals[0].address = "127.0.0.1" | .terminals[1].address = $udp' \
    "$ROOT/tools/terminal-simulator/demo/demo-terminals.json" >"$TMP/terminals.json"
wine "$(exe tools/terminal-simulator/movra-terminal-simulator)" --fixture "$(winpath "$TMP/terminals.json")" --port 0 \
    >"$TMP/terminals.log" 2>&1 &
pids+=($!)
token="wine-token-$RANDOM$RANDOM"
# The demo build of the program sends to this port (build-windows.sh, MOVRA_WIN_DEMO_CLOUD_PORT).
wine "$(exe tools/cloud-simulator/movra-cloud-simulator)" --port "$DEMO_PORT" --token "$token" \
    --state "$(winpath "$TMP/cloud-state.json")" >"$TMP/cloud.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    [ "$(grep -c ':[0-9]* (' "$TMP/terminals.log" 2>/dev/null)" -ge 2 ] 2>/dev/null \
        && grep -q listening "$TMP/cloud.log" 2>/dev/null && break
    sleep 0.1
done
cat "$TMP/terminals.log" "$TMP/cloud.log" >&2
ports=($(tr -d '\r' <"$TMP/terminals.log" | sed -n 's/^[^:]*: 127\.0\.0\.[0-9]*:\([0-9]*\).*/\1/p'))
[ ${#ports[@]} -ge 2 ] && grep -q listening "$TMP/cloud.log" \
    || { echo "FAIL: the simulators did not start (is port $DEMO_PORT taken? set MOVRA_WIN_DEMO_CLOUD_PORT)" >&2; exit 1; }
unset WINEPATH  # the installed program must find everything beside itself

# %APPDATA%\Movra Manager of the prefix's user, as Windows has it.
appdata="$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')"
data_unix="$(winepath -u "$appdata" 2>/dev/null | tr -d '\r')/Movra Manager"
mkdir -p "$data_unix"
config="$data_unix/movra_config.json"
cat >"$config" <<JSON
{
    "devices": [
        {"name": "ورودی اصلی", "ip": "127.0.0.1", "port": ${ports[0]}, "password": 0, "enabled": true, "force_udp": false, "encoding": "UTF-8", "serial": ""},
        {"name": "انبار مرکزی", "ip": "${UDP_ADDRESS}", "port": ${ports[1]}, "password": 0, "enabled": true, "force_udp": true, "encoding": "cp1256", "serial": ""}
    ],
    "server": {"url": "http://127.0.0.1:${DEMO_PORT}", "token": "${token}"},
    "sync": {"enabled": false, "interval_minutes": 30}
}
JSON

mkdir -p "$ROOT/screenshots"

fail() { echo "FAIL: $*" >&2; import -window root "$ROOT/screenshots/windows-failure.png" 2>/dev/null || true; status=1; }
credential_stored() {  # Wine keeps the credential store in the registry
    local listing
    listing="$(wine reg query 'HKCU\Software\Wine\Credential Manager' /s 2>/dev/null | tr -d '\r')" || true
    grep -q 'Generic: Movra Manager/server.token$' <<<"$listing"
}
start_program() {  # start_program EXE LOG: starts it and waits for its window
    wine "$1" >"$2" 2>&1 &
    program_pid=$!
    pids+=($program_pid)
    window="$(timeout 120 xdotool search --sync --onlyvisible --name "مدیریت حضور و غیاب" | head -1)" || window=""
    [ -n "$window" ] || { fail "the window of $1 did not open"; cat "$2" >&2; return 1; }
    xdotool windowmove "$window" 0 0 2>/dev/null || true
}
stop_program() {
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    for _ in $(seq 100); do xdotool search --onlyvisible --name "مدیریت حضور و غیاب" >/dev/null 2>&1 || break; sleep 0.1; done
}

# Places in the window (moved to 0,0 of the 1320x860 display): the sidebar's sync and log pages,
# and on the sync page its save and manual-sync buttons.
SYNC_PAGE=(1210 485)
LOG_PAGE=(1210 544)
SAVE_BUTTON=(943 500)
MANUAL_SYNC_BUTTON=(211 444)
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.5; }

log "starting the installed program"
start_program "$INSTALL_WIN\\movra.exe" "$TMP/program.log" || exit 1
log "the window is open"
sleep 2  # the start-up serial read
# Saving the settings moves the older file's token into the credential store.
click "${SYNC_PAGE[@]}"
click "${SAVE_BUTTON[@]}"
for _ in $(seq 100); do credential_stored && break; sleep 0.1; done
credential_stored || fail "no credential for the token in the Windows credential store"
[ "$(jq -r '.server.token // ""' "$config")" = "" ] || fail "the token stayed in movra_config.json"
grep -q "$token" "$config" && fail "the token is in movra_config.json"
[ -f "$data_unix/application.lock" ] || fail "no single-instance lock in %APPDATA%\\Movra Manager"

# A second copy meets the first one's single-instance guard and ends on its own.
wine "$INSTALL_WIN\\movra.exe" >"$TMP/second.log" 2>&1 &
second=$!
for _ in $(seq 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$second" 2>/dev/null; then kill "$second"; fail "a second copy of the program kept running"; fi
[ "$(xdotool search --onlyvisible --name "مدیریت حضور و غیاب" | wc -l)" = 1 ] || fail "a second window opened"
stop_program

# The manual sync, with the program built for the cloud simulator, from the same folder: the
# punches of both terminals (TCP and UDP) must arrive, with the token from the credential store.
cp "$BUILD-demo/shell/movra.exe" "$INSTALL_UNIX/movra-demo.exe"
log "starting the loopback build of the program for a manual sync"
start_program "$INSTALL_WIN\\movra-demo.exe" "$TMP/demo.log" || exit 1
sleep 3  # the start-up serial read
click "${SYNC_PAGE[@]}"
click "${MANUAL_SYNC_BUTTON[@]}"
uploaded_from() {  # uploaded_from SERIAL: punches the cloud simulator holds for that terminal
    jq --arg s "$1" '[(.attendance // {}), (.buffered_attendance // {}) | .[$s] // [] | .[]] | length' \
        "$TMP/cloud-state.json" 2>/dev/null || echo 0
}
for _ in $(seq 900); do
    [ "$(uploaded_from MOVRA-DEMO-01)" -gt 0 ] && [ "$(uploaded_from MOVRA-DEMO-02)" -gt 0 ] && break
    sleep 0.1
done
[ "$(uploaded_from MOVRA-DEMO-01)" -gt 0 ] || fail "the manual sync brought no punch of the TCP terminal to the cloud"
[ "$(uploaded_from MOVRA-DEMO-02)" -gt 0 ] || fail "the manual sync brought no punch of the UDP terminal to the cloud"
log "cloud simulator holds $(uploaded_from MOVRA-DEMO-01) + $(uploaded_from MOVRA-DEMO-02) punches"
sleep 2
import -window root "$ROOT/screenshots/windows-after-sync.png"
click "${LOG_PAGE[@]}"
import -window root "$ROOT/screenshots/windows-after-sync-log.png"
log "screenshots: screenshots/windows-after-sync.png, screenshots/windows-after-sync-log.png"
stop_program
rm -f "$INSTALL_UNIX/movra-demo.exe"

# ---- 4. uninstall -----------------------------------------------------------------------------
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
pids=()
log "uninstalling silently"
wine "$INSTALL_WIN\\uninstall.exe" /S
wineserver -w
for _ in $(seq 100); do [ -e "$INSTALL_UNIX/movra.exe" ] || break; sleep 0.1; done
[ -e "$INSTALL_UNIX/movra.exe" ] && fail "the uninstaller left the program"
[ -e "$INSTALL_UNIX" ] && fail "the uninstaller left the install folder"
[ -f "$config" ] || fail "the uninstaller removed the data folder"
credential_stored || fail "the uninstall removed the stored token"

[ "$status" -eq 0 ] && log "Windows program checks passed"
exit $status
