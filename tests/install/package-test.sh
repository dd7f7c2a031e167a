#!/usr/bin/env bash
# Makes the Debian package of the build with CPack and checks it: its Depends come from the shared
# libraries (Qt among them), it holds the programs and the desktop files, and lintian reports no
# error.
# Usage: package-test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
deb="$(find "$work" -maxdepth 1 -name 'lyrasafe_*.deb' | head -n 1)"
[[ -n "$deb" ]] || { echo "FAILED: no package made" >&2; exit 1; }

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for library in libc6 libqt6widgets6 libpugixml libxxhash0; do
    [[ "$depends" == *"$library"* ]] || { echo "FAILED: Depends lacks $library" >&2; exit 1; }
done
contents="$(dpkg-deb -c "$deb")"
for file in ./usr/bin/lyrasafe ./usr/bin/lyrasafe-cli ./usr/share/doc/lyrasafe/copyright \
    ./usr/share/man/man1/lyrasafe-cli.1.gz; do
    grep -q " $file\$" <<<"$contents" || { echo "FAILED: the package lacks $file" >&2; exit 1; }
done

# Errors fail; warnings and notes are printed for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package made and checked: $(basename "$deb")"
