#!/usr/bin/env bash
# The jobs through COM must do what they do on Linux: the demo library (with its media files) is
# given to the Linux command line as a Library XML file (the stand-in) and to lyrasafe-cli.exe
# under Wine through COM, from lyrasafe-testapp.exe registered over a copy of it whose locations
# name the copy's media. On both sides, in folders of their own (settings, catalog, backups):
#
#   1. backup NAME --type files: exits 4 and names the demo's track whose file is missing;
#      check NAME --read-data accepts the backup; both snapshots, dumped by our reader, exported by
#      mdbtools and dumped by mdb-reader (where installed), are the same, and so are the media
#      copies (names and contents);
#   2. update NAME after the same change of both libraries (a track's play count, a new track with
#      its file): the same again, and the new track's file copied;
#   3. restore NAME into an emptied library (one without tracks or playlists): the library read
#      back afterwards (library snapshot; through COM on Windows) holds every stored track and
#      every playlist but the smart one again, the same on both sides.
#
# What may differ, and is made equal before the comparison: the folders the two sides were given
# (the library's folder in track locations, the backup folder in the backup's row), written as
# "Z:\..." on Windows and "/..." on Linux; the time the backup was made; and, after the restore,
# the times the library gives what is added to it (its clock, on the days of this run). Media
# copies are recorded relative to the backup folder, so their paths must be equal as they are.
# Each side runs in folders of its own: the Linux one with its own HOME and XDG folders, the
# Windows one in a Wine prefix of its own (made afresh, some 15 s), where its settings, catalog and
# the server's registration live.
#
#   tests/com/com-jobs-test.sh WINDOWS_CLI TESTAPP [LINUX_CLI]
#
# LINUX_CLI defaults to the ci build, then the dev build. Exit 0 when both sides agree, 1 when
# they differ, 77 (skipped) when there is no Linux command line, no perl or no Wine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
windows_cli="${1:?usage: com-jobs-test.sh WINDOWS_CLI TESTAPP [LINUX_CLI]}"
testapp="${2:?usage: com-jobs-test.sh WINDOWS_CLI TESTAPP [LINUX_CLI]}"
# shellcheck source=tools/windows-test-common.sh
source "$root/tools/windows-test-common.sh"
linux_cli_or_skip "$root" "${3:-}"
if ! command -v perl >/dev/null; then
    echo "skipped: no perl to compare the dumps with"
    exit 77
fi
oracle_if_installed "$root"

work="$(mktemp -d)"
# The Windows side's settings and catalog live in the common application data folder, which Wine
# takes from the prefix's registry (not from the environment): a prefix of its own keeps them
# apart, and the server's registration with them. Ended and removed at the end.
export LYRA_WINEPREFIX="$work/wine-prefix"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
trap 'WINEPREFIX="$LYRA_WINEPREFIX" "$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wine="$root/tools/wine-run.sh"
if ! "$wine" cmd /c exit >/dev/null 2>&1; then
    echo "skipped: Wine cannot run here"
    exit 77
fi
linux="$work/linux"
windows="$work/windows"
name="Jobs Through COM"
failed=0

fail() {
    echo "FAIL $*"
    failed=1
}

# The Linux side: its settings, catalog and documents in the work folder.
run_linux() {
    HOME="$linux/home" XDG_CONFIG_HOME="$linux/config" XDG_DATA_HOME="$linux/data" \
        LYRASAFE_LIBRARY="" "$linux_cli" "$@"
}
# The Windows side: its settings and catalog in the private prefix.
run_windows() {
    LYRASAFE_LIBRARY="" "$wine" "$windows_cli" "$@"
}

# The library's own folder and the backup folder made alike, with '/' between names; the time of
# the backup in the backup's row left out. Reads and writes a dump of either side (our reader's
# JSON lines, mdbtools' CSV or mdb-reader's JSON).
normalize() {
    WORK="$work" NAME="$name" DAYS="${now_days:-}" perl -pe '
        BEGIN {
            @days = split / /, $ENV{DAYS};
            my @parts = grep { length } split m{/}, $ENV{WORK};
            my $sep = q{[\\\\/]+};
            $prefix = q{(?:[Zz]:)?} . $sep . join($sep, map { quotemeta } @parts) . $sep .
                q{(?:linux|windows)} . $sep . q{(library|backups|restored)};
            $sep_re = $sep;
            $quoted_name = quotemeta $ENV{NAME};
        }
        s{$prefix([^"\n]*)}{ my ($what, $rest) = ($1, $2); $rest =~ s{$sep_re}{/}g; "<$what>$rest" }ge;
        # The backup time: our reader and mdb-reader write it after the name, mdbtools as well.
        s{^(\[?"?1"?,\s*"$quoted_name",\s*)"?[^",]*"?}{$1<time>};
        # Times of this run (ISO 8601, or mdbtools month/day/year), where the library gave one.
        for my $day (@days) {
            my ($y, $m, $d) = split /-/, $day;
            my $yy = substr $y, 2;
            s{"$y-$m-${d}T[0-9:.]+"}{"<now>"}g;
            s{"$m/$d/$yy [0-9:]+"}{"<now>"}g;
        }
    '
}

# Dumps a snapshot three ways into PREFIX.{dump,mdbtools,oracle}, normalized.
dump_snapshot() {
    local snapshot="$1" prefix="$2"
    run_linux mdb dump "$snapshot" | normalize >"$prefix.dump"
    : >"$prefix.mdbtools"
    if command -v mdb-export >/dev/null; then
        local table
        for table in $(mdb-tables -1 "$snapshot" | sort); do
            echo "== $table" >>"$prefix.mdbtools"
            mdb-export "$snapshot" "$table" | normalize >>"$prefix.mdbtools"
        done
    fi
    : >"$prefix.oracle"
    if [[ -n "$oracle" ]]; then
        node "$oracle" "$snapshot" | normalize >"$prefix.oracle"
    fi
}

# Compares the two sides' dumps of one step.
compare_dumps() {
    local step="$1" kind
    for kind in dump mdbtools oracle; do
        if ! diff -u "$work/linux-$step.$kind" "$work/windows-$step.$kind" | head -n 40; then
            fail "$step: the snapshots differ ($kind)"
            return
        fi
    done
    echo "ok   $step: $(grep -c '^\[' "$work/linux-$step.dump") rows alike"
}

# The rows of one table in our reader's dump.
table_rows() {
    awk -v table="\"table\": \"$1\"" 'index($0, table) { inside = 1; next }
        /^\{"table"/ { inside = 0 } inside && /^\[/' "$2"
}

# The media copies of a backup folder: each file's path and checksum.
list_copies() {
    (cd "$1" && find . -type f ! -name '*.mdb' ! -name '*.ldb' -print0 | sort -z |
        xargs -0 -r md5sum)
}

# Both sides ran STEP; each must have exited with CODE; with a name, their output names it.
expect_code() {
    local step="$1" code="$2" linux_code="$3" windows_code="$4" named="${5:-}"
    if [[ "$linux_code" != "$code" ]]; then
        fail "$step: the Linux command line exited $linux_code, not $code"
        tail -n 5 "$work/linux-$step.out" "$work/linux-$step.err" || true
    fi
    if [[ "$windows_code" != "$code" ]]; then
        fail "$step: lyrasafe-cli.exe through COM exited $windows_code, not $code"
        tail -n 5 "$work/windows-$step.out" "$work/windows-$step.err" || true
    fi
    if [[ -n "$named" ]]; then
        local side
        for side in linux windows; do
            if ! grep -qF "$named" "$work/$side-$step.out"; then
                fail "$step: the $side summary does not name $named"
            fi
        done
    fi
}

# run_both CODE NAMED LIBRARY COMMAND ARGS...: runs COMMAND ARGS on both sides, its output in
# $work/{linux,windows}-COMMAND.{out,err}, and expects exit CODE of both and NAMED (unless empty)
# in both summaries. With LIBRARY the Linux side works on that Library XML file (--library) and the
# Windows side on the registered server, without the wait after connecting (--settle-delay 0).
run_both() {
    local code="$1" named="$2" library="$3"
    shift 3
    local step="$1" linux_code=0 windows_code=0 linux_extra=() windows_extra=()
    if [[ -n "$library" ]]; then
        linux_extra=(--library "$library")
        windows_extra=(--settle-delay 0)
    fi
    run_linux "$@" "${linux_extra[@]}" >"$work/linux-$step.out" 2>"$work/linux-$step.err" ||
        linux_code=$?
    run_windows "$@" "${windows_extra[@]}" >"$work/windows-$step.out" 2>"$work/windows-$step.err" ||
        windows_code=$?
    expect_code "$step" "$code" "$linux_code" "$windows_code" "$named"
}

run_day="$(date +%F)"

# --- The libraries --------------------------------------------------------------------------------
# One demo library for both: the Windows copy's locations name its own media as Wine sees them.
mkdir -p "$linux/home" "$linux/backups" "$windows/backups" "$linux/restored" "$windows/restored"
run_linux library demo "$linux/library" >/dev/null
cp -r "$linux/library" "$windows/library"
library_xml="iTunes Library.xml"
perl -pi -e "s{file://\\Q$linux/library/\\E}{file://localhost/Z:$windows/library/}g" \
    "$windows/library/$library_xml"
if grep -q "file://$linux" "$windows/library/$library_xml"; then
    echo "FAIL: the Windows copy of the library still names the Linux one's files"
    exit 1
fi
run_linux config set BackupFolder "$linux/backups" >/dev/null
run_windows config set BackupFolder "Z:$windows/backups" >/dev/null
"$wine" "$testapp" --register "Z:$windows/library/$library_xml" >/dev/null

# --- 1. backup --type files, check --read-data ----------------------------------------------------
# The demo library's "Ghost Track" has no file: it is skipped, and the job says so.
run_both 4 "Ghost Track" "$linux/library/$library_xml" backup "$name" --type files --yes
run_both 0 "" "" check "$name" --read-data
if ! run_linux mdb check "$windows/backups/$name/iTunes.mdb" >"$work/mdb-check.out" 2>&1; then
    fail "backup: mdb check refuses the snapshot made through COM: $(tail -n 1 "$work/mdb-check.out")"
fi

dump_snapshot "$linux/backups/$name/iTunes.mdb" "$work/linux-backup"
dump_snapshot "$windows/backups/$name/iTunes.mdb" "$work/windows-backup"
compare_dumps backup
if ! diff -u <(list_copies "$linux/backups/$name") <(list_copies "$windows/backups/$name") |
    head -n 20; then
    fail "backup: the media copies differ"
fi
copies="$(list_copies "$windows/backups/$name" | wc -l)"
if ((copies < 20)); then
    fail "backup: only $copies media copies through COM"
fi

# --- 2. update after a change of the library ------------------------------------------------------
# "Thunder Test" was played once more, and a track was added with its file.
change_library() {
    local folder="$1" url="$2"
    mkdir -p "$folder/Media/Update Tester/Second Take"
    cp "$folder/Media/ACDC/What/02 Highway to Elsewhere.mp3" \
        "$folder/Media/Update Tester/Second Take/01 Late Addition.mp3"
    local size
    size="$(stat -c %s "$folder/Media/Update Tester/Second Take/01 Late Addition.mp3")"
    URL="$url" SIZE="$size" perl -0pi -e '
        s{(<key>Name</key><string>Thunder Test</string>.*?<key>Play Count</key><integer>)42<}{${1}43<}s
            or die "no play count of Thunder Test\n";
        my $track = "<key>900</key>\n<dict>\n" .
            "<key>Track ID</key><integer>900</integer>\n" .
            "<key>Name</key><string>Late Addition</string>\n" .
            "<key>Artist</key><string>Update Tester</string>\n" .
            "<key>Album</key><string>Second Take</string>\n" .
            "<key>Kind</key><string>MPEG audio file</string>\n" .
            "<key>Size</key><integer>$ENV{SIZE}</integer>\n" .
            "<key>Total Time</key><integer>1045</integer>\n" .
            "<key>Date Modified</key><date>2025-03-01T09:00:00Z</date>\n" .
            "<key>Date Added</key><date>2025-03-01T09:00:00Z</date>\n" .
            "<key>Play Count</key><integer>1</integer>\n" .
            "<key>Persistent ID</key><string>5A1E0000C0DE0900</string>\n" .
            "<key>Track Type</key><string>File</string>\n" .
            "<key>Location</key><string>$ENV{URL}Media/Update%20Tester/Second%20Take/01%20Late%20Addition.mp3</string>\n" .
            "</dict>\n";
        s{(<key>Tracks</key>\s*<dict>\s*)}{$1$track}s or die "no tracks\n";
    ' "$folder/$library_xml"
}
change_library "$linux/library" "file://$linux/library/"
change_library "$windows/library" "file://localhost/Z:$windows/library/"

run_both 4 "Ghost Track" "$linux/library/$library_xml" update "$name" --yes
set +e
run_windows check "$name" --read-data >"$work/windows-check2.out" 2>&1
windows_code=$?
set -e
if [[ "$windows_code" != 0 ]]; then
    fail "update: check --read-data refuses the backup updated through COM"
    tail -n 5 "$work/windows-check2.out"
fi
dump_snapshot "$linux/backups/$name/iTunes.mdb" "$work/linux-update"
dump_snapshot "$windows/backups/$name/iTunes.mdb" "$work/windows-update"
compare_dumps update
if ! grep -q '"Late Addition"' "$work/windows-update.dump" ||
    ! grep -q '"Thunder Test", .*, 43, ' "$work/windows-update.dump"; then
    fail "update: the snapshot made through COM lacks the change of the library"
fi
if [[ ! -f "$windows/backups/$name/Update Tester/Second Take/01 Late Addition.mp3" ]]; then
    fail "update: the new track's file was not copied"
fi
if ! diff -u <(list_copies "$linux/backups/$name") <(list_copies "$windows/backups/$name") |
    head -n 20; then
    fail "update: the media copies differ"
fi

# --- 3. restore into an emptied library -----------------------------------------------------------
# Both sides start from a library without tracks or playlists, whose media folder (where the
# application puts the files added to it) is the library's own folder.
empty_library() {
    cat >"$1/$library_xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Major Version</key><integer>1</integer>
	<key>Minor Version</key><integer>1</integer>
	<key>Music Folder</key><string>$2</string>
	<key>Tracks</key>
	<dict>
	</dict>
	<key>Playlists</key>
	<array>
	</array>
</dict>
</plist>
EOF
}
empty_library "$linux/restored" "file://$linux/restored/"
empty_library "$windows/restored" "file://localhost/Z:$windows/restored/"
"$wine" "$testapp" --register "Z:$windows/restored/$library_xml" >/dev/null
run_both 0 "" "$linux/restored/$library_xml" restore "$name" --yes

run_linux library snapshot "$work/linux-restored.mdb" --library "$linux/restored/$library_xml" \
    >/dev/null
if ! run_windows library snapshot "Z:$work/windows-restored.mdb" \
    >"$work/windows-snapshot.out" 2>&1; then
    fail "restore: the library cannot be read back through COM: $(tail -n 1 "$work/windows-snapshot.out")"
else
    # The library dates what it adds (and its streams' changes) by its clock: those times are
    # the days of this run on both sides.
    now_days="$run_day $(date +%F)"
    dump_snapshot "$work/linux-restored.mdb" "$work/linux-restore"
    dump_snapshot "$work/windows-restored.mdb" "$work/windows-restore"
    compare_dumps restore
    # Every track the backup stored came back, and every playlist but the smart one (a program
    # cannot make a smart playlist: the demo's "Top Rated" stays out).
    if [[ "$(table_rows Track "$work/windows-update.dump" | wc -l)" != \
        "$(table_rows Track "$work/windows-restore.dump" | wc -l)" ]]; then
        fail "restore: the library does not hold every track the backup stored"
    fi
    if ! diff -u <(table_rows Playlist "$work/windows-update.dump" | cut -d, -f2 | grep -vx ' "Top Rated"') \
        <(table_rows Playlist "$work/windows-restore.dump" | cut -d, -f2); then
        fail "restore: the playlists did not all come back"
    fi
fi
exit "$failed"
