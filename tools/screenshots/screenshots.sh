#!/usr/bin/env bash
# The visual review's pictures, written into docs/screenshots/:
#   - every window of the window program in its typical states, rendered offscreen;
#   - the real program as it starts for a new user, on a virtual X display (Xvfb).
# Builds what it needs with the dev preset first. Runs in a temporary home, so the user's own
# settings and catalog are never touched.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

out="${1:-docs/screenshots}"
build=build/dev
cmake --preset dev >/dev/null
cmake --build --preset dev --target lyrasafe lyrasafe-screenshots -j2 >/dev/null

mkdir -p "$out"
"$build/tools/screenshots/lyrasafe-screenshots" render "$out"

if ! command -v xvfb-run >/dev/null; then
    echo "xvfb-run is missing (Debian package xvfb): skipping the picture of the real program" >&2
    exit 0
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# The program starts with an empty catalog and asks whether to make a first backup; after a few
# seconds the whole virtual screen is grabbed and the program is ended.
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" LC_ALL=C.UTF-8 \
    xvfb-run -a -s "-screen 0 800x600x24" bash -c '
        "$1" & program=$!
        sleep 3
        "$2" grab "$3"
        kill "$program"
        wait "$program" 2>/dev/null || true
    ' _ "$build/src/ui/lyrasafe" "$build/tools/screenshots/lyrasafe-screenshots" \
    "$out/xvfb-first-start.png"
