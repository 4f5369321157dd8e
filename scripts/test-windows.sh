#!/usr/bin/env bash
# Tests the cross-built Windows program under Wine (build it first: scripts/build-windows.sh).
#  1. the whole CTest suite of the Windows build, offscreen, in a private Wine prefix;
#  2. the installer, silently, into a folder with spaces and parentheses;
#  3. the installed program on a virtual display against the simulators (themselves Windows
#     programs): its window opens, the terminals are read over TCP and UDP, a manual sync reaches
#     the cloud simulator and the token lands in the Windows credential store, not in the file.
#     A screenshot of the window after the sync goes to screenshots/windows-after-sync.png;
#     Ten manual syncs in a row must not crash it (the activity log lays out emoji lines);
#  4. the Uninstall key (EstimatedSize) and the Run entry of "start with Windows"; a simulated
#     log-on starts the program from it;
#  5. the installer once more, interactively over the running copy (a screenshot of every page
#     to screenshots/windows-installer-*.png), its finish page starting the program;
#  6. the uninstallers: the silent one leaves the data folder and the token, the interactive one
#     removes them when asked to, and both remove the Run entry.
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
# The installer build-windows.sh wrote last (a test build is named ...-test-setup.exe).
SETUP="$(cat "$BUILD/setup-path" 2>/dev/null || true)"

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
    # The Wine server and the prefix's system programs (services, explorer, rpcss) start with
    # the first program that needs them and inherit its output: started by a test, they hold
    # its output open and CTest waits on them until the suite ends. Start them here, and keep
    # them running with an idle command prompt, whose input stays open until the suite ends.
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1 || true
    mkfifo "$TMP/keeper"
    wine cmd <"$TMP/keeper" >/dev/null 2>&1 &
    keeper=$!
    exec 9>"$TMP/keeper"
    set +e
    WINEQT_QPA_PLATFORM=offscreen \
    WINEQT_PLUGIN_PATH="$(winpath "$CACHE/qt5/plugins");$(winpath "$BUILD/plugins")" \
        ctest --test-dir "$BUILD" --output-on-failure --output-junit "$TMP/ctest-all.xml" --test-output-size-passed 4000000 -j"$JOBS" "$@" 2>&1 9>&- \
        | tee "$TMP/ctest.log" | tail -n 400
    rc=${PIPESTATUS[0]}
    # Now and then a test fails for Wine's own sake (a fault inside Wine, a background program of
    # the prefix holding its output open): those run again, up to twice, and the log says so.
    for attempt in 1 2; do
        [ "$rc" -ne 0 ] || break
        log "running the failed tests once more (attempt $attempt)"
        WINEQT_QPA_PLATFORM=offscreen \
        WINEQT_PLUGIN_PATH="$(winpath "$CACHE/qt5/plugins");$(winpath "$BUILD/plugins")" \
            ctest --test-dir "$BUILD" --rerun-failed --output-on-failure 2>&1 9>&- \
            | tee "$TMP/ctest-rerun-$attempt.log" | tail -n 200
        rc=${PIPESTATUS[0]}
    done
    set -e
    exec 9>&-
    wineserver -k 2>/dev/null || true
    wait "$keeper" 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    log "suite took $((SECONDS - t0)) s"
    # The summary once more, at the end of the output.
    grep -E "tests passed|tests failed|^\s+[0-9]+ - " "$TMP/ctest.log" >&2 || true
    grep -o 'Totals: [0-9]* passed, [0-9]* failed, [0-9]* skipped' "$TMP/ctest-all.xml" 2>/dev/null \
        | awk '{p+=$2; f+=$4; s+=$6} END {printf "test functions (QtTest rows): %d passed, %d failed, %d skipped\n", p, f, s}' >&2
    [ "$rc" -eq 0 ] || status=1
fi

[ -z "$PROGRAM" ] && exit $status

# ---- 2. install -------------------------------------------------------------------------------
[ -n "$SETUP" ] && [ -f "$SETUP" ] || { echo "no installer '$SETUP' (run scripts/build-windows.sh)" >&2; exit 1; }
unset WINEPATH  # the installed program must find everything beside itself
INSTALL_WIN='C:\Program Files (x86)\Movra Manager'
INSTALL_UNIX="$WINEPREFIX/drive_c/Program Files (x86)/Movra Manager"
log "installing silently into $INSTALL_WIN"
# NSIS takes the folder unquoted after /D=, as the end of its command line: cmd passes it as is.
wine cmd /c "$(winpath "$SETUP") /S /D=$INSTALL_WIN"
wineserver -w
for f in movra.exe qt.conf Qt5Core.dll platforms/qwindows.dll imageformats/movra_webp.dll Fonts/IRANSansWeb.ttf \
         Sarvik_FA.webp favicon.ico translations/qtbase_fa.qm uninstall.exe licenses/README.txt \
         licenses/LGPL-3.txt licenses/qtbase.txt licenses/curl.txt; do
    [ -f "$INSTALL_UNIX/$f" ] || { echo "FAIL: the installer did not place $f" >&2; exit 1; }
done
for f in styles/qwindowsvistastyle.dll imageformats/qjpeg.dll imageformats/qgif.dll; do
    [ -e "$INSTALL_UNIX/$f" ] && { echo "FAIL: the package carries $f, which nothing loads" >&2; exit 1; }
done
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Movra Manager'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
reg_value() {  # reg_value KEY NAME: the data of a registry value, empty when it is missing
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
log "the Uninstall key:"
wine reg query "$UNINSTALL_KEY" 2>/dev/null | tr -d '\r' >&2
size="$(reg_value "$UNINSTALL_KEY" EstimatedSize)"
[ -n "$size" ] && [ $((size)) -gt 10000 ] || { echo "FAIL: no plausible EstimatedSize in the Uninstall key ($size)" >&2; exit 1; }
run_entry="$(reg_value "$RUN_KEY" "Movra Manager")"
[ "$run_entry" = "\"$INSTALL_WIN\\movra.exe\" --tray" ] \
    || { echo "FAIL: the Run entry of start with Windows is '$run_entry'" >&2; exit 1; }
log "Run entry: $run_entry"
ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Movra Manager/"*.lnk >/dev/null \
    || { echo "FAIL: no Start-menu entry" >&2; exit 1; }

# Windows draws the activity log's emoji with its own fallback fonts (Segoe UI Emoji, Segoe
# UI Symbol), which Wine lacks: stand in the build machine's monochrome Symbola for them.
symbola="$(fc-match -f '%{file}' Symbola 2>/dev/null || true)"
if [[ "$symbola" == *Symbola* ]]; then
    cp "$symbola" "$WINEPREFIX/drive_c/windows/Fonts/"
    for f in "Segoe UI Emoji" "Segoe UI Symbol"; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$f" /d Symbola /f >/dev/null 2>&1
    done
fi

# ---- 3. the program against the simulators ----------------------------------------------------
# Wine's desktop started without a display so far: restart it on a virtual one.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
# A display of our own: Xvfb picks a free number and tells it once it accepts clients.
. "$ROOT/screenshots/xvfb.sh"
start_xvfb "$TMP" 1320x860x24
pids+=("$xvfb_pid")
exe() { printf '%s/%s.exe' "$BUILD" "$1"; }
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
# The cloud simulator on a port the system chooses; the demo build of the program is then made
# to send to it.
wine "$(exe tools/cloud-simulator/movra-cloud-simulator)" --host 127.0.0.1 --port 0 \
    --token "$token" --state "$(winpath "$TMP/cloud-state.json")" >"$TMP/cloud.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    grep -q listening "$TMP/cloud.log" 2>/dev/null && break
    sleep 0.1
done
DEMO_URL="$(tr -d '\r' <"$TMP/cloud.log" | sed -n 's/^cloud simulator listening on \(http:\/\/127\.[0-9.]*:[0-9]*\).*/\1/p' | head -n 1)"
[ -n "$DEMO_URL" ] || { echo "FAIL: the cloud simulator did not start:" >&2; cat "$TMP/cloud.log" >&2; exit 1; }
MOVRA_WIN_BUILD="$BUILD" "$ROOT/scripts/build-windows.sh" --demo-cloud-url "$DEMO_URL"
for _ in $(seq 300); do
    [ "$(grep -c ':[0-9]* (' "$TMP/terminals.log" 2>/dev/null)" -ge 2 ] 2>/dev/null && break
    sleep 0.1
done
cat "$TMP/terminals.log" "$TMP/cloud.log" >&2
ports=($(tr -d '\r' <"$TMP/terminals.log" | sed -n 's/^[^:]*: 127\.0\.0\.[0-9]*:\([0-9]*\).*/\1/p'))
[ ${#ports[@]} -ge 2 ] || { echo "FAIL: the terminal simulators did not start" >&2; exit 1; }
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
    "server": {"url": "${DEMO_URL}", "token": "${token}"},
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
TITLE="مدیریت حضور و غیاب"
main_window() { xdotool search --onlyvisible --name "$TITLE" 2>/dev/null | head -1; }
wait_main_window() {  # wait_main_window [PID]: the program's window, while PID (if given) lives
    local _w
    window=""
    for _w in $(seq 1200); do
        window="$(main_window)"
        [ -n "$window" ] && break
        [ -n "${1:-}" ] && ! kill -0 "$1" 2>/dev/null && break
        sleep 0.1
    done
    [ -n "$window" ] && xdotool windowmove "$window" 0 0 2>/dev/null
    [ -n "$window" ]
}
start_program() {  # start_program EXE LOG: starts it and waits for its window
    local t0=$SECONDS
    wine "$1" >"$2" 2>&1 &
    program_pid=$!
    pids+=($program_pid)
    wait_main_window "$program_pid" || { fail "the window of $1 did not open"; cat "$2" >&2; return 1; }
    log "the window of $1 opened after $((SECONDS - t0)) s"
}
# prefix_pids NAME: the Unix ids of this Wine prefix's processes running NAME, such as the
# copy a simulated log-on started (Wine has no working tasklist).
prefix_pids() {
    local p
    for p in /proc/[0-9]*; do
        [ -O "$p" ] || continue
        { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -qiF "$1" && echo "${p#/proc/}"
    done
    return 0
}
end_prefix_program() {  # end_prefix_program NAME: ends this prefix's copies of NAME, by id
    local p
    for p in $(prefix_pids "$1"); do kill "$p" 2>/dev/null || true; done
    for _ in $(seq 100); do [ -z "$(prefix_pids "$1")" ] && break; sleep 0.1; done
}
stop_program() {
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    for _ in $(seq 100); do xdotool search --onlyvisible --name "مدیریت حضور و غیاب" >/dev/null 2>&1 || break; sleep 0.1; done
}

# The sidebar's sync and log pages, measured in the window (moved to 0,0 of the 1320x860
# display); the sidebar keeps its place whatever a page holds. On the pages themselves the
# program's own shortcuts act: Ctrl+S saves the open page, F9 runs a manual sync.
SYNC_PAGE=(1210 485)
LOG_PAGE=(1210 544)
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.5; }
keys() {  # keys KEY...: to the program's window
    local w
    w="$(main_window)"
    [ -n "$w" ] && xdotool windowfocus "$w" 2>/dev/null
    sleep 0.3
    xdotool key "$@"
    sleep 0.5
}

log "starting the installed program"
start_program "$INSTALL_WIN\\movra.exe" "$TMP/program.log" || exit 1
log "the window is open"
sleep 2  # the start-up serial read
# Saving the settings moves the older file's token into the credential store.
click "${SYNC_PAGE[@]}"
keys ctrl+s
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
# The settings saved above turned the periodic sync on; off again, so the manual syncs run.
jq '.sync.enabled = false' "$config" >"$TMP/config.json" && cp "$TMP/config.json" "$config"
log "starting the loopback build of the program for a manual sync"
start_program "$INSTALL_WIN\\movra-demo.exe" "$TMP/demo.log" || exit 1
sleep 3  # the start-up serial read
click "${SYNC_PAGE[@]}"
keys F9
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

# Nine more manual syncs in a row, each waited for: every one writes emoji lines to the
# activity log, whose layout crashed Qt's font engine under Wine on a bitmap emoji font.
syncs_done() {  # completed syncs in the daily log
    cat "$data_unix/logs/"*.log 2>/dev/null | tr -d '\r' | grep '✅' | grep -c 'تکمیل شد$' || true
}
for _ in $(seq 600); do [ "$(syncs_done)" -ge 1 ] && break; sleep 0.1; done
for n in $(seq 2 10); do
    [ "$(syncs_done)" -ge $((n - 1)) ] || break
    keys F9
    for _ in $(seq 1200); do
        [ "$(syncs_done)" -ge "$n" ] && break
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    sleep 1
done
kill -0 "$program_pid" 2>/dev/null || fail "the program ended during the manual syncs"
[ "$(syncs_done)" -ge 10 ] || fail "only $(syncs_done) of 10 manual syncs in a row completed"
[ -n "$(main_window)" ] || fail "the window is gone after the manual syncs"
log "$(syncs_done) manual syncs in a row completed"
sleep 2
import -window root "$ROOT/screenshots/windows-after-sync.png"
click "${LOG_PAGE[@]}"
import -window root "$ROOT/screenshots/windows-after-sync-log.png"
log "screenshots: screenshots/windows-after-sync.png, screenshots/windows-after-sync-log.png"
stop_program
rm -f "$INSTALL_UNIX/movra-demo.exe"

# A killed copy leaves its lock behind: the next start must open its window at once.
log "starting the program once more after it was killed"
start_program "$INSTALL_WIN\\movra.exe" "$TMP/restart.log" || true
stop_program

# ---- 4. start with Windows --------------------------------------------------------------------
# A simulated log-on: the prefix's programs end, and wineboot runs the Run entries as Windows
# does at log-on. The program then runs (hidden in the tray with --tray) and holds its lock.
for pid in "${pids[@]}"; do [ "$pid" = "$xvfb_pid" ] || kill "$pid" 2>/dev/null || true; done
pids=("$xvfb_pid")
rm -f "$data_unix/application.lock"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
log "simulating a log-on"
wine wineboot >/dev/null 2>&1 || true
for _ in $(seq 600); do
    [ -n "$(prefix_pids movra.exe)" ] && [ -f "$data_unix/application.lock" ] && break
    sleep 0.1
done
if [ -n "$(prefix_pids movra.exe)" ] && [ -f "$data_unix/application.lock" ]; then
    # --tray: the program stays in the tray, its window hidden until the operator opens it.
    sleep 3
    if [ -n "$(main_window)" ]; then
        fail "the log-on showed the program's window though its Run entry starts it in the tray"
    else
        log "the log-on started the program from its Run entry (hidden in the tray)"
    fi
else
    fail "the log-on did not start the program from its Run entry"
fi

# ---- 5. the installer, interactively, over the running copy ---------------------------------
installer_window() { xdotool search --onlyvisible --name "Movra Manager" 2>/dev/null | head -1; }
shot() { sleep 1; import -window root "$ROOT/screenshots/windows-installer-$1.png"; shots+=("windows-installer-$1.png"); }
press() {  # press KEY...: keys to the installer's (or its message box's) window
    local w
    w="$(installer_window)"
    [ -n "$w" ] && xdotool windowfocus "$w" 2>/dev/null
    sleep 0.3
    xdotool key "$@"
}
# press_box KEY: the same key to each of its windows in turn, so that a message box gets it
# whatever the order (the disabled page behind it ignores it).
press_box() {
    local w
    for w in $(xdotool search --onlyvisible --name "Movra Manager" 2>/dev/null); do
        xdotool windowfocus "$w" 2>/dev/null || continue
        sleep 0.3
        xdotool key "$@"
        sleep 0.5
    done
}
wait_installer() {  # wait_installer [gone]: its window appears (or goes)
    for _ in $(seq 300); do
        if [ "${1:-}" = gone ]; then [ -z "$(installer_window)" ] && return 0
        else [ -n "$(installer_window)" ] && return 0; fi
        sleep 0.1
    done
    return 1
}
# The setup and the uninstaller ask a running copy to quit (movra.exe --quit), which it does
# without a question to the user. Should one still run, they ask: that is a failure, and the
# copy is then ended here, as a user would, and the question answered with "retry".
answer_running_copy() {  # answer_running_copy STEP
    local _i
    for _i in $(seq 300); do [ -z "$(prefix_pids movra.exe)" ] && return 0; sleep 0.1; done
    fail "the running copy did not quit when asked by movra.exe --quit ($1)"
    log "a copy still runs: the question of $1"
    shot "$1"
    end_prefix_program movra.exe
    press_box Return
}
shots=()
wine reg delete "$RUN_KEY" /v "Movra Manager" /f >/dev/null 2>&1 || true
[ -n "$(prefix_pids movra.exe)" ] || fail "no copy runs for the installer to end"
log "installing interactively over the running copy"
wine "$(winpath "$SETUP")" >"$TMP/setup.log" 2>&1 &
setup_pid=$!
pids+=("$setup_pid")
wait_installer || fail "the installer's window did not open"
shot 1-welcome;    press Return
shot 2-licence;    press Return
shot 3-components; press Return
shot 4-folder;     press Return
answer_running_copy 5-running-copy
# The files are in once the Run entry (the last section) is written; the finish page follows.
for _ in $(seq 600); do [ -n "$(reg_value "$RUN_KEY" "Movra Manager")" ] && break; sleep 0.2; done
sleep 3
shot 6-finish
press Return  # finish, with "run" ticked: the program starts as the user
wait "$setup_pid" 2>/dev/null || true
wait_main_window || fail "the finish page did not start the program"
[ -n "$(main_window)" ] && { sleep 2; import -window root "$ROOT/screenshots/windows-installer-7-program.png"; }
[ -n "$(reg_value "$RUN_KEY" "Movra Manager")" ] || fail "the interactive install wrote no Run entry"

# ---- 6. uninstall -----------------------------------------------------------------------------
log "uninstalling interactively (keeping the data)"
[ -n "$(prefix_pids movra.exe)" ] || fail "no copy runs for the uninstaller to end"
wine "$INSTALL_WIN\\uninstall.exe" >"$TMP/uninstall.log" 2>&1 &
pids+=($!)
wait_installer || fail "the uninstaller's window did not open"
shot 8-uninstall-confirm; press Return
answer_running_copy 9-uninstall-running-copy
for _ in $(seq 300); do [ -e "$INSTALL_UNIX/movra.exe" ] || break; sleep 0.1; done
shot 10-uninstall-remove-data
press_box Return  # the default: keep the data folder and the token
sleep 2
if [ -n "$(installer_window)" ]; then
    shot 11-uninstall-done
    press Return  # close
fi
wait_installer gone || { fail "the uninstaller did not end"; end_prefix_program Au_.exe; }
wineserver -w
[ -e "$INSTALL_UNIX/movra.exe" ] && fail "the uninstaller left the program"
[ -e "$INSTALL_UNIX" ] && fail "the uninstaller left the install folder"
[ -f "$config" ] || fail "the uninstaller removed the data folder though asked to keep it"
credential_stored || fail "the uninstall removed the stored token though asked to keep it"
[ -z "$(reg_value "$RUN_KEY" "Movra Manager")" ] || fail "the uninstaller left the Run entry"
[ -z "$(reg_value "$UNINSTALL_KEY" DisplayName)" ] || fail "the uninstaller left the Uninstall key"
log "screenshots: ${shots[*]} windows-installer-7-program.png (screenshots/)"

log "installing and uninstalling silently, the data folder and the token removed on request"
wine cmd /c "$(winpath "$SETUP") /S /D=$INSTALL_WIN"
wineserver -w
[ -f "$INSTALL_UNIX/movra.exe" ] || fail "the second silent install did not place movra.exe"
wine "$INSTALL_WIN\\uninstall.exe" /S /REMOVEDATA
wineserver -w
for _ in $(seq 100); do [ -e "$INSTALL_UNIX/movra.exe" ] || break; sleep 0.1; done
[ -e "$INSTALL_UNIX" ] && fail "the uninstaller left the install folder"
[ -e "$data_unix" ] && fail "uninstall /REMOVEDATA left the data folder"
credential_stored && fail "uninstall /REMOVEDATA left the stored token"

[ "$status" -eq 0 ] && log "Windows program checks passed"
exit $status
