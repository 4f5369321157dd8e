#!/bin/sh
# Builds and optionally runs a fuzz target (clang's libFuzzer, with address and UB sanitizers).
# Kept outside the main build and CI:
#   fuzz/build.sh [seconds]                  the terminal decoders (zk_decoders)
#   fuzz/build.sh TARGET [seconds]           TARGET: zk_decoders or records
# FUZZ_NO_BUILD=1 runs the target as last built. FUZZ_JOBS (default 1, at most 4) runs that many fuzzing processes side by side. Each target keeps
# its generated corpus in build-fuzz/corpus-TARGET; the hand-written seeds in fuzz/seeds/TARGET
# are read along with it and never written.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${FUZZ_OUT:-$root/build-fuzz}

target=zk_decoders
case "${1:-}" in
    zk_decoders|records) target=$1; shift ;;
    ''|*[!0-9]*) [ -z "${1:-}" ] || { echo "unknown target: $1" >&2; exit 2; } ;;
esac
seconds=${1:-}
jobs=${FUZZ_JOBS:-1}
[ "$jobs" -le 4 ] || jobs=4

qt_flags=$(pkg-config --cflags --libs Qt5Core Qt5Network)
flags="-std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
case $target in
    zk_decoders)
        sources="$root/zk/zk_codec.cpp $root/zk/zk.cpp $root/zk/zk_transport.cpp $root/bridge/personnel.cpp
                 $root/core/persian_digits.cpp $root/core/json_io.cpp"
        libs=""
        corpus=$out/corpus # the name it always had
        ;;
    records)
        # The backup reader shares its file with DeviceService, so the whole terminal side is
        # linked; the cloud client is linked for its refusal before a request.
        gen=$out/generated
        mkdir -p "$gen"
        sed -e 's|@MOVRA_DEFAULT_SERVER_URL@|https://cloud.example.com|' -e 's|@[A-Z_]*@||g' \
            "$root/core/build_config.h.in" > "$gen/build_config.h"
        sources="$(ls "$root"/zk/*.cpp "$root"/bridge/*.cpp "$root"/core/*.cpp |
                   grep -v -e task_worker -e activity_log_file -e token_store_win)"
        libs="$(pkg-config --cflags --libs libcurl sqlite3 xlsxwriter) -lqt5keychain"
        flags="$flags -I$gen"
        corpus=$out/corpus-$target
        ;;
esac
mkdir -p "$out" "$corpus" "$out/obj-$target"
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
# Each source to its own object, four at a time.
for s in "$here/fuzz_$target.cpp" $sources; do
    printf '%s\n' "$s"
done | xargs -P 4 -I{} sh -c 'clang++ '"$flags"' -I"'"$root"'" '"$(pkg-config --cflags Qt5Core Qt5Network)"' \
    -c "{}" -o "'"$out/obj-$target"'/$(basename "{}" .cpp).o"'
objects=$(for s in "$here/fuzz_$target.cpp" $sources; do printf '%s ' "$out/obj-$target/$(basename "$s" .cpp).o"; done)
# shellcheck disable=SC2086
clang++ $flags $objects $qt_flags $libs -o "$out/fuzz_$target"
echo "built $out/fuzz_$target"
fi
if [ "$seconds" ]; then
    seeds=""
    [ -d "$here/seeds/$target" ] && seeds="$here/seeds/$target"
    dict=""
    [ -f "$here/$target.dict" ] && dict="-dict=$here/$target.dict"
    # shellcheck disable=SC2086
    nice "$out/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 \
        -jobs="$jobs" -workers="$jobs" $dict "$corpus" $seeds
fi
