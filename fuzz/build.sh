#!/bin/sh
# Builds and optionally runs the decoder fuzzer (clang's libFuzzer, with address and UB sanitizers).
# Kept outside the main build and CI:   fuzz/build.sh [seconds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${FUZZ_OUT:-$root/build-fuzz}
mkdir -p "$out" "$out/corpus"
qt_flags=$(pkg-config --cflags --libs Qt5Core Qt5Network)
clang++ -std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$here/fuzz_zk_decoders.cpp" "$root/zk/zk_codec.cpp" "$root/zk/zk.cpp" "$root/zk/zk_transport.cpp" \
    "$root/bridge/personnel.cpp" "$root/core/persian_digits.cpp" "$root/core/json_io.cpp" \
    $qt_flags -o "$out/fuzz_zk_decoders"
echo "built $out/fuzz_zk_decoders"
if [ "${1:-}" ]; then
    "$out/fuzz_zk_decoders" -max_total_time="$1" -max_len=4096 -rss_limit_mb=1024 "$out/corpus"
fi
