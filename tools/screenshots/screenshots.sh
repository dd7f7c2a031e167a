#!/usr/bin/env bash
# The visual review's pictures, written into docs/screenshots/:
#   - every window of the window program in its typical states, rendered offscreen;
#   - the real program as it starts for a new user, on a virtual X display (Xvfb), and again after
#     the command-line program has made a backup of the demo library in the same catalog.
# Builds what it needs with the dev preset first. Runs in a temporary home, so the user's own
# settings and catalog are never touched.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

out="${1:-docs/screenshots}"
build=build/dev
cmake --preset dev >/dev/null
cmake --build --preset dev --target lyrasafe lyrasafe-cli lyrasafe-screenshots -j2 >/dev/null

mkdir -p "$out"
"$build/tools/screenshots/lyrasafe-screenshots" render "$out"

if ! command -v xvfb-run >/dev/null; then
    echo "xvfb-run is missing (Debian package xvfb): skipping the picture of the real program" >&2
    exit 0
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# Starts the program on a virtual screen, grabs the whole screen after a few seconds into $1 and
# ends the program.
grab_program() {
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" LC_ALL=C.UTF-8 \
        xvfb-run -a -s "-screen 0 800x600x24" bash -c '
            "$1" & program=$!
            sleep 3
            "$2" grab "$3"
            kill "$program"
            wait "$program" 2>/dev/null || true
        ' _ "$build/src/ui/lyrasafe" "$build/tools/screenshots/lyrasafe-screenshots" "$1"
}
# A new user: an empty catalog, and the program asks whether to make a first backup.
grab_program "$out/xvfb-first-start.png"
# The same user after a backup made on the command line: the window lists it (no question). The
# demo library has a track without its file, so the backup ends with exit 4 (done, one skipped).
status=0
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" LC_ALL=C.UTF-8 \
    "$build/src/cli/lyrasafe-cli" backup "Demo library" --creator Ann --type files \
    --settle-delay 0 >/dev/null 2>&1 || status=$?
if [[ $status -ne 0 && $status -ne 4 ]]; then
    echo "the backup of the demo library failed (exit $status)" >&2
    exit 1
fi
grab_program "$out/xvfb-with-backup.png"
