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
    rm -rf "$TMP"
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
        ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" "$@" 2>&1 | tee "$TMP/ctest.log" | tail -n 400
    rc=${PIPESTATUS[0]}
    set -e
    log "suite took $((SECONDS - t0)) s"
    # The summary once more, at the end of the output.
    grep -E "tests passed|tests failed|^\s+[0-9]+ - " "$TMP/ctest.log" >&2 || true
    [ "$rc" -eq 0 ] || status=1
fi

[ -z "$PROGRAM" ] && exit $status

# ---- 2. install -------------------------------------------------------------------------------
[ -f "$SETUP" ] || { echo "no installer $SETUP (run scripts/build-windows.sh)" >&2; exit 1; }
unset WINEPATH  # the installed program must find everything beside itself
INSTALL_WIN='C:\Program Files (x86)\Movra Manager'
INSTALL_UNIX="$WINEPREFIX/drive_c/Program Files (x86)/Movra Manager"
log "installing silently into $INSTALL_WIN"
wine "$SETUP" /S "/D=$INSTALL_WIN"
wineserver -w
for f in movra.exe qt.conf Qt5Core.dll platforms/qwindows.dll imageformats/movra_webp.dll Fonts/IRANSansWeb.ttf \
         Sarvik_FA.webp favicon.ico translations/qtbase_fa.qm uninstall.exe; do
    [ -f "$INSTALL_UNIX/$f" ] || { echo "FAIL: the installer did not place $f" >&2; exit 1; }
done
ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Movra Manager/"*.lnk >/dev/null \
    || { echo "FAIL: no Start-menu entry" >&2; exit 1; }

# ---- 3. the program against the simulators ----------------------------------------------------
exe() { printf '%s/%s.exe' "$BUILD" "$1"; }
export WINEPATH="$(winpath "$CACHE/qt5/bin");$(winpath "$GCC_DLLS");$(winpath "/usr/$HOST/lib")"
# Each terminal on its own loopback address, TCP and UDP; ports chosen by the simulator.
jq '.terminals[0].address = "127.0.0.1" | .terminals[1].address = "127.0.0.2"' \
    "$ROOT/tools/terminal-simulator/demo/demo-terminals.json" >"$TMP/terminals.json"
wine "$(exe tools/terminal-simulator/movra-terminal-simulator)" --fixture "$(winpath "$TMP/terminals.json")" --port 0 \
    >"$TMP/terminals.log" 2>&1 &
pids+=($!)
token="wine-token-$RANDOM$RANDOM"
wine "$(exe tools/cloud-simulator/movra-cloud-simulator)" --port 0 --token "$token" \
    --state "$(winpath "$TMP/cloud-state.json")" >"$TMP/cloud.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    [ "$(grep -c ':[0-9]* (' "$TMP/terminals.log")" -ge 2 ] && grep -q listening "$TMP/cloud.log" && break
    sleep 0.1
done
cat "$TMP/terminals.log" "$TMP/cloud.log" >&2
ports=($(sed -n 's/^[^:]*: 127\.0\.0\.[0-9]*:\([0-9]*\).*/\1/p' "$TMP/terminals.log" | tr -d '\r'))
cloud_port="$(grep -o '127\.0\.0\.1:[0-9]*' "$TMP/cloud.log" | head -1 | cut -d: -f2)"
[ ${#ports[@]} -ge 2 ] && [ -n "$cloud_port" ] || { echo "FAIL: the simulators did not start" >&2; exit 1; }

# %APPDATA%\Movra Manager of the prefix's user, as Windows has it.
appdata="$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')"
data_unix="$(winepath -u "$appdata" 2>/dev/null)/Movra Manager"
mkdir -p "$data_unix"
cat >"$data_unix/movra_config.json" <<JSON
{
    "devices": [
        {"name": "ورودی اصلی", "ip": "127.0.0.1", "port": ${ports[0]}, "password": 0, "enabled": true, "force_udp": false, "encoding": "UTF-8", "serial": ""},
        {"name": "انبار مرکزی", "ip": "127.0.0.2", "port": ${ports[1]}, "password": 0, "enabled": true, "force_udp": true, "encoding": "cp1256", "serial": ""}
    ],
    "server": {"url": "http://127.0.0.1:${cloud_port}", "token": "${token}"},
    "sync": {"enabled": false, "interval_minutes": 30}
}
JSON

display=":$((80 + RANDOM % 9))"
Xvfb "$display" -screen 0 1320x860x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

unset WINEPATH
log "starting the installed program"
wine "$INSTALL_WIN\\movra.exe" >"$TMP/program.log" 2>&1 &
pids+=($!)
window="$(timeout 120 xdotool search --sync --onlyvisible --name "مدیریت حضور و غیاب" | head -1)" \
    || { echo "FAIL: the window did not open" >&2; cat "$TMP/program.log" >&2; exit 1; }
log "the window is open"
xdotool windowmove "$window" 0 0 || true

fail() { echo "FAIL: $*" >&2; import -window root "$ROOT/screenshots/windows-failure.png" || true; status=1; }

# The start-up read of both terminals writes their serial numbers into the file.
for _ in $(seq 600); do
    [ "$(jq '[.devices[] | select(.serial != "")] | length' "$data_unix/movra_config.json" 2>/dev/null)" = 2 ] && break
    sleep 0.1
done
[ "$(jq '[.devices[] | select(.serial != "")] | length' "$data_unix/movra_config.json")" = 2 ] \
    || fail "the terminals were not read over TCP and UDP"
# ... and moves the token of the older file into the credential store.
[ "$(jq -r '.server.token // ""' "$data_unix/movra_config.json")" = "" ] || fail "the token stayed in movra_config.json"
grep -q "$token" "$data_unix/movra_config.json" && fail "the token is in movra_config.json"
wine reg query 'HKCU\Software\Wine\Credential Manager' /s 2>/dev/null | tr -d '\r' | grep -q 'Movra Manager/server.token' \
    || fail "no credential for the token in the Windows credential store"

# The sync page, then its manual sync button (sidebar on the right, buttons found on the page).
xdotool mousemove 1210 476 click 1
sleep 1
import -window root "$TMP/sync-page.png"
sync_before="$(jq '[.. | objects | select(has("attendance"))] | length' "$TMP/cloud-state.json" 2>/dev/null || echo 0)"
"$ROOT/scripts/windows-click.sh" "$TMP/sync-page.png" manual-sync || true
for _ in $(seq 600); do grep -q 'sendAtt' "$TMP/cloud.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'sendAtt' "$TMP/cloud.log" || fail "the manual sync did not reach the cloud simulator"
sleep 1
mkdir -p "$ROOT/screenshots"
import -window root "$ROOT/screenshots/windows-after-sync.png"
log "screenshot: screenshots/windows-after-sync.png"
: "$sync_before"

# A second copy of the program meets the first one's single-instance guard and ends.
wine "$INSTALL_WIN\\movra.exe" >"$TMP/second.log" 2>&1 &
second=$!
for _ in $(seq 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && { kill "$second"; fail "a second copy of the program kept running"; }

# ---- 4. uninstall -----------------------------------------------------------------------------
wine "$INSTALL_UNIX/movra.exe" >/dev/null 2>&1 || true  # nothing: the running copy answers
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
pids=()
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
log "uninstalling silently"
wine "$INSTALL_WIN\\uninstall.exe" /S
wineserver -w
for _ in $(seq 100); do [ -e "$INSTALL_UNIX/movra.exe" ] || break; sleep 0.1; done
[ -e "$INSTALL_UNIX/movra.exe" ] && fail "the uninstaller left the program"
[ -f "$data_unix/movra_config.json" ] || fail "the uninstaller removed the data folder"
wine reg query 'HKCU\Software\Wine\Credential Manager' /s 2>/dev/null | tr -d '\r' | grep -q 'Movra Manager/server.token' \
    || fail "the uninstall removed the stored token"

[ "$status" -eq 0 ] && log "Windows program checks passed"
exit $status
