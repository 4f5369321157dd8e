#!/bin/sh
# Builds and optionally runs a fuzz target (clang's libFuzzer, with address and UB sanitizers),
# through the CMake build with MOVRA_FUZZ=ON (needs Debian's clang and libclang-rt-14-dev).
# Kept outside the main build and CI:
#   fuzz/build.sh [seconds]                  the terminal decoders (zk_decoders)
#   fuzz/build.sh TARGET [seconds]           TARGET: zk_decoders or records
# FUZZ_NO_BUILD=1 runs the target as last built. FUZZ_JOBS (default 1, at most 4) runs that many
# fuzzing processes side by side; FUZZ_BUILD_JOBS (default 4) compiles that many files at once.
# FUZZ_RSS_MB (default 512) is the memory a fuzzing process may take before it counts as a fault.
# AddressSanitizer keeps 64 MB of freed memory in quarantine (its default, 256 MB, alone takes a
# fuzzing process to about 530 MB, which hid any growth of the program's own), unless ASAN_OPTIONS
# says otherwise.
# Each target keeps its generated corpus in build-fuzz/corpus-TARGET (zk_decoders: build-fuzz/corpus);
# its seeds are read along with it and never written: for zk_decoders those the build makes from
# the terminal simulator's answers (build-fuzz/fuzz/seeds/zk_decoders), for records the
# hand-written ones in fuzz/seeds/records.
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

case $target in
    zk_decoders)
        corpus=$out/corpus # the name it always had
        seeds=$out/fuzz/seeds/zk_decoders
        ;;
    records)
        corpus=$out/corpus-$target
        seeds=$here/seeds/records
        ;;
esac
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
    cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DMOVRA_FUZZ=ON -DMOVRA_PCH=OFF >/dev/null
    cmake --build "$out" -j"${FUZZ_BUILD_JOBS:-4}" --target "fuzz_$target"
    echo "built $out/fuzz/fuzz_$target"
fi
mkdir -p "$corpus"
if [ "$seconds" ]; then
    dict=""
    [ -f "$here/$target.dict" ] && dict="-dict=$here/$target.dict"
    # Job logs (fuzz-N.log) and crash inputs land in the build folder, not where the script was started.
    cd "$out"
    ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
    export ASAN_OPTIONS
    # shellcheck disable=SC2086
    nice "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb="${FUZZ_RSS_MB:-512}" \
        -jobs="$jobs" -workers="$jobs" $dict "$corpus" "$seeds"
fi
