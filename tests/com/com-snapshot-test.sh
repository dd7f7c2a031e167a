#!/usr/bin/env bash
# A snapshot read through COM must be the one the stand-in gives: every Library XML fixture is
# written into a snapshot by the Linux command line (the stand-in, --library) and by
# lyrasafe-cli.exe under Wine with no library named, so through COM from lyrasafe-testapp.exe
# registered over a copy of the same file. Both files are dumped by our reader and exported table
# by table by mdbtools; the dumps must be identical, and `mdb check` must accept the file made
# through COM.
#
#   tests/com/com-snapshot-test.sh WINDOWS_CLI TESTAPP [LINUX_CLI]
#
# LINUX_CLI defaults to the ci build, then the dev build. Exit 0 when every pair agrees, 1 when
# one differs, 77 (skipped) when there is no Linux command line, no fixture or no Wine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
windows_cli="${1:?usage: com-snapshot-test.sh WINDOWS_CLI TESTAPP [LINUX_CLI]}"
testapp="${2:?usage: com-snapshot-test.sh WINDOWS_CLI TESTAPP [LINUX_CLI]}"
# shellcheck source=tools/windows-test-common.sh
source "$root/tools/windows-test-common.sh"
linux_cli_or_skip "$root" "${3:-}"
fixtures="${LYRA_SHARED_DIR:-$root/../shared}/fixtures/itunes-xml"
shopt -s nullglob
libraries=("$fixtures"/*.xml)
if ((${#libraries[@]} == 0)); then
    echo "skipped: no Library XML fixtures in $fixtures"
    exit 77
fi
wine="$root/tools/wine-run.sh"
if ! "$wine" cmd /c exit >/dev/null 2>&1; then
    echo "skipped: Wine cannot run here"
    exit 77
fi

work="$(mktemp -d)"
trap '"$wine" "$testapp" --unregister >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

failed=0
for library in "${libraries[@]}"; do
    name="$(basename "$library" .xml)"
    mkdir -p "$work/$name/linux" "$work/$name/windows"
    cp "$library" "$work/$name/linux/Library.xml"
    cp "$library" "$work/$name/windows/Library.xml"
    "$linux_cli" library snapshot "$work/$name/linux/snapshot.mdb" \
        --library "$work/$name/linux/Library.xml" >"$work/$name/linux.out"
    # Under Wine the root of the Linux file system is drive Z:.
    "$wine" "$testapp" --register "Z:$work/$name/windows/Library.xml" >/dev/null
    if ! "$wine" "$windows_cli" library snapshot "Z:$work/$name/windows/snapshot.mdb" \
        >"$work/$name/windows.out" 2>"$work/$name/windows.err"; then
        echo "FAIL $name: lyrasafe-cli.exe through COM: $(tail -n 1 "$work/$name/windows.err")"
        failed=1
        continue
    fi
    for side in linux windows; do
        "$linux_cli" mdb dump "$work/$name/$side/snapshot.mdb" >"$work/$name/$side.dump"
        if command -v mdb-export >/dev/null; then
            for table in Track Playlist PlaylistTrack; do
                mdb-export "$work/$name/$side/snapshot.mdb" "$table" >>"$work/$name/$side.mdbtools"
            done
        else
            : >"$work/$name/$side.mdbtools"
        fi
    done
    if ! "$linux_cli" mdb check "$work/$name/windows/snapshot.mdb" >"$work/$name/check.out"; then
        echo "FAIL $name: mdb check: $(tail -n 1 "$work/$name/check.out")"
        failed=1
    elif ! diff -u "$work/$name/linux.dump" "$work/$name/windows.dump" | head -n 40; then
        echo "FAIL $name: the snapshots differ (our reader)"
        failed=1
    elif ! diff -u "$work/$name/linux.mdbtools" "$work/$name/windows.mdbtools" | head -n 40; then
        echo "FAIL $name: the snapshots differ (mdbtools)"
        failed=1
    else
        echo "ok   $name: $(grep -c '^\[' "$work/$name/linux.dump") rows alike through COM"
    fi
done
exit "$failed"
