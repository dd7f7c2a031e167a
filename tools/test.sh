#!/usr/bin/env bash
# Installs what is missing, builds Lyrasafe with its tests and runs them all: on Linux, then the
# Windows build's under Wine (LYRA_SKIP_WINDOWS=1 leaves those out).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci -j "$(nproc)"

if [[ "${LYRA_SKIP_WINDOWS:-0}" != 1 ]]; then
    bash tools/windows-deps.sh
    cmake --preset windows
    cmake --build --preset windows
    ctest --preset windows -j "$(nproc)"
fi
