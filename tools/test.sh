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
    # One Wine server for the whole run: a test that starts while the server of the one before is
    # still shutting down is refused ("a wine server seems to be running, but I cannot connect").
    export LYRA_WINEPREFIX="${LYRA_WINEPREFIX:-$PWD/build/wine-prefix}"
    bash tools/wine-run.sh cmd /c exit >/dev/null 2>&1 || true  # makes the prefix once
    wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
    WINEPREFIX="$LYRA_WINEPREFIX" "$wineserver" -p
    trap 'WINEPREFIX="$LYRA_WINEPREFIX" "$wineserver" -k || true' EXIT
    ctest --preset windows -j "$(nproc)"
fi
