#!/usr/bin/env bash
# Installs what is missing, builds Lyrasafe with its tests and runs them all on Linux; with
# LYRA_WINDOWS=1 also the Windows build's under Wine. That part is left out by default while a few
# of its job tests still fail under Wine (see the README).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci -j "$(nproc)"

if [[ "${LYRA_WINDOWS:-0}" == 1 ]]; then
    bash tools/windows-deps.sh
    cmake --preset windows
    cmake --build --preset windows
    ctest --preset windows -j "$(nproc)"
fi
