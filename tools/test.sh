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
    # The Wine prefix is made once before the tests start, rather than by the first tests at
    # once; its server is let go first, since a test that starts while a server shuts down is
    # refused ("a wine server seems to be running, but I cannot connect to it").
    export LYRA_WINEPREFIX="${LYRA_WINEPREFIX:-$PWD/build/wine-prefix}"
    bash tools/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
    WINEPREFIX="$LYRA_WINEPREFIX" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -w || true
    ctest --preset windows -j "$(nproc)"
fi
