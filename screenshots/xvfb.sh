# Sourced by the screenshot scripts. start_xvfb WORK SIZE: starts Xvfb on a display it picks
# itself (it writes the number once it accepts clients), sets xvfb_pid and exports DISPLAY. A
# server that fails to start ends the script instead of letting it drive someone else's display.
start_xvfb() {
    local work=$1 size=$2 number
    Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    number=$(head -1 "$work/display" 2>/dev/null | tr -dc '0-9')
    if [ -z "$number" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    export DISPLAY=:$number
}
