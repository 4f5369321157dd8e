#!/usr/bin/env bash
# Installs, builds and starts the program against the bundled simulated terminal and cloud.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
./build/shell/movra
