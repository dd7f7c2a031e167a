#!/usr/bin/env bash
# Installs what building and testing Lyrasafe needs on Debian 12: compilers and libraries from
# Debian's packages (apt-get), and the independent Jet reader used by the tests (npm).
# Safe to run again: it installs only what is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
    g++ cmake ninja-build pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-svg-dev libgl-dev
    libpugixml-dev libtag1-dev libboost-stacktrace-dev libxxhash-dev
    mdbtools nodejs npm
    xvfb xauth fonts-dejavu-core fonts-liberation fonts-wqy-microhei
    # Qt's own texts (message box buttons) in French and Chinese.
    qt6-translations-l10n
    # The checks of what `cmake --install` and `cpack -G DEB` make (tests/install).
    man-db file dpkg-dev desktop-file-utils appstream lintian
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
# Node.js may come from outside Debian's packages; then leave it alone.
if command -v node >/dev/null && command -v npm >/dev/null; then
    filtered=()
    for package in "${missing[@]}"; do
        [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
    done
    missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

if [[ ! -d "$here/oracle/node_modules/mdb-reader" ]]; then
    echo "Installing the mdb-reader oracle (npm)"
    (cd "$here/oracle" && npm ci --no-audit --no-fund --loglevel=error)
fi
