#!/usr/bin/env bash
# A snapshot written on Windows must be the one written on Linux: every Library XML fixture is
# written into a snapshot by the Linux command line and by lyrasafe-cli.exe under Wine (the
# stand-in, `library snapshot --library`), and both files are dumped by our reader and, where it
# is installed, by mdb-reader; the dumps must be identical.
#
#   tools/windows-snapshot-test.sh WINDOWS_CLI [LINUX_CLI]
#
# LINUX_CLI defaults to the ci build, then the dev build. Exit 0 when every pair agrees, 1 when
# one differs, 77 (skipped) when there is no Linux command line, no fixture or no Wine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
windows_cli="${1:?usage: windows-snapshot-test.sh WINDOWS_CLI [LINUX_CLI]}"
# shellcheck source=tools/windows-test-common.sh
source "$root/tools/windows-test-common.sh"
linux_cli_or_skip "$root" "${2:-}"
fixtures="${LYRA_SHARED_DIR:-$root/../shared}/fixtures/itunes-xml"
shopt -s nullglob
libraries=("$fixtures"/*.xml)
if ((${#libraries[@]} == 0)); then
    echo "skipped: no Library XML fixtures in $fixtures"
    exit 77
fi
if ! "$root/tools/wine-run.sh" cmd /c exit >/dev/null 2>&1; then
    echo "skipped: Wine cannot run here"
    exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
oracle_if_installed "$root"

failed=0
for library in "${libraries[@]}"; do
    name="$(basename "$library" .xml)"
    # Each side reads its own copy: the stand-in may note things beside its library.
    mkdir -p "$work/$name/linux" "$work/$name/windows"
    cp "$library" "$work/$name/linux/Library.xml"
    cp "$library" "$work/$name/windows/Library.xml"
    "$linux_cli" library snapshot "$work/$name/linux/snapshot.mdb" \
        --library "$work/$name/linux/Library.xml" >"$work/$name/linux.out"
    # Under Wine the root of the Linux file system is drive Z:.
    "$root/tools/wine-run.sh" "$windows_cli" library snapshot "Z:$work/$name/windows/snapshot.mdb" \
        --library "Z:$work/$name/windows/Library.xml" >"$work/$name/windows.out"
    for side in linux windows; do
        "$linux_cli" mdb dump "$work/$name/$side/snapshot.mdb" >"$work/$name/$side.dump"
        if [[ -n "$oracle" ]]; then
            node "$oracle" "$work/$name/$side/snapshot.mdb" >"$work/$name/$side.oracle"
        fi
    done
    if ! diff -u "$work/$name/linux.dump" "$work/$name/windows.dump" | head -n 40; then
        echo "FAIL $name: the snapshots differ (our reader)"
        failed=1
    elif [[ -n "$oracle" ]] &&
        ! diff -u "$work/$name/linux.oracle" "$work/$name/windows.oracle" | head -n 40; then
        echo "FAIL $name: the snapshots differ (mdb-reader)"
        failed=1
    else
        echo "ok   $name: $(grep -c '^\[' "$work/$name/linux.dump") rows alike"
    fi
done
exit "$failed"
