#!/usr/bin/env bash
# Installs, builds and runs every test. Needs a D-Bus session with an unlocked
# Secret Service; without one it starts a private session and keyring itself. Arguments go to
# the CMake configure step (CI: -DMOVRA_STRICT_WARNINGS=ON -DMOVRA_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh "$@"
export QT_QPA_PLATFORM=offscreen
if [ -z "${MOVRA_KEYRING_READY:-}" ]; then
    exec ./scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
fi
ctest --test-dir build --output-on-failure -j"$(nproc)"
