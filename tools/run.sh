#!/usr/bin/env bash
# Installs what is missing, builds Lyrasafe and starts the window program. Its music library is the
# demo library that Lyrasafe makes on first use, so every command can be tried at once. Arguments
# are passed on to the program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target lyrasafe lyrasafe-cli -j2

program=build/release/src/ui/lyrasafe
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    cat <<MESSAGE
Lyrasafe is built, but this machine has no display to show its window on.

- On a desktop, run:            $program
- To see it from here, run it on a virtual display and look at a screenshot:
      bash tools/screenshots/screenshots.sh    (pictures in docs/screenshots/)
  or run it under Xvfb yourself: xvfb-run -a $program
- Without any display, the command-line program does the same work:
      build/release/src/cli/lyrasafe-cli --help
MESSAGE
    exit 0
fi
exec "$program" "$@"
