#!/usr/bin/env bash
# Runs a Windows program of ours under Wine, in a private Wine prefix (never the user's ~/.wine):
# $LYRA_WINEPREFIX, else build/wine-prefix in the source tree. The prefix is made on first use
# (a few seconds); concurrent first runs wait for each other.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${LYRA_WINEPREFIX:-$root/build/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration, no Mono or Gecko installers, no window: this is a test bench.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
unset DISPLAY

wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [[ -n "$candidate" && -x "$candidate" ]]; then
        wine="$candidate"
        break
    fi
done
if [[ -z "$wine" ]]; then
    echo "wine-run.sh: Wine is not installed (run tools/windows-deps.sh)" >&2
    exit 127
fi

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
            "$wine" wineboot --init >/dev/null 2>&1 || true
            WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -w 2>/dev/null || true
        fi
    ) 9>"$WINEPREFIX.lock"
fi

exec "$wine" "$@"
