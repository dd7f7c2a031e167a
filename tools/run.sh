#!/usr/bin/env bash
# Installs what is missing, builds Lyrasafe and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/deps.sh
cmake --preset release
cmake --build --preset release
exec build/release/src/cli/lyrasafe-cli --help
