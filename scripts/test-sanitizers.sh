#!/usr/bin/env bash
# Builds the whole program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs the whole suite under them (extra arguments go to ctest, for
# example -R test_http_client). Leaks are reported except those inside the system libraries
# listed in scripts/lsan.supp; nothing of the program's own is suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-6}
# ccache, where present, keeps a second run (CI after the plain build) to the changed files.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Line tables (-g1) are all a report needs and take much less to build than full debug information.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRA_SANITIZE=ON "${launcher[@]}" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build-asan -j"$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -z "${MOVRA_KEYRING_READY:-}" ]; then
    exec ./scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@"
fi
exec ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@"
