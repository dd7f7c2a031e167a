#!/usr/bin/env bash
# Installs what is missing, builds Lyrasafe with its tests and runs them all: on Linux, then the
# Windows build's under Wine (LYRA_WINDOWS=0 leaves the Windows part out). Fails when a test of
# either part fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci -j "$(nproc)"

if [[ "${LYRA_WINDOWS:-1}" != 0 ]]; then
    bash tools/windows-deps.sh
    cmake --preset windows
    cmake --build --preset windows
    ctest --preset windows -j "$(nproc)"
fi
