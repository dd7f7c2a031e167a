#!/usr/bin/env bash
# The kill campaign: kills lyrasafe-cli with SIGKILL at random instants of `update`, `backup` and
# `delete` on a library of a few thousand tracks with small media files ("DB and Files" backups),
# and after each kill checks what the next run makes of it:
#   - the next command (`list`) runs and the catalog reads;
#   - nothing is left half-way: no NAME_bak folder, no journal, no partial or half-removed snapshot,
#     no engine leftovers, and no folder in the backup folder that the catalog does not list (no
#     folder blocks a name);
#   - the backup restores whole, in its old or its new state: the restored library holds as many
#     tracks as the catalog says the backup has, and that is the old or the new library's count;
#   - `check --read-data` finds it whole, and the next `update` of it succeeds and leaves it whole
#     (the copies it re-used with their checksums).
# A run that ends before its kill does not count as a kill: the command is run again, with the
# kills drawn from a shorter window, until the kills asked for have landed while it ran.
# Then, with the application's copy-on-add setting on and off, the sequence backup with files,
# restore, update, delete of one backup on that library, checking after each command that every
# media file the library names exists.
# Prints one row per command: kills, runs that ended before their kill, what the next run did
# (undid the job, finished it, found nothing to do), the checks that failed, and what the kills
# left on disk (the journal's step, "bak" for a NAME_bak folder, "mdb.partial" and "mdb.removing"
# for a snapshot under those names, "folder" for a backup folder without journal).
#
# Usage: tools/kill-campaign.sh [--cli PATH] [--tracks N] [--kills N] [--ops "update backup delete"]
#                               [--dir DIR] [--seed N] [--no-sequence]
# Defaults: build/dev/src/cli/lyrasafe-cli, 3000 tracks, 20 kills per command, a temporary folder
# (removed at the end unless --dir names one). Needs python3 (tools/kill-campaign/make-library.py);
# exits 77 without it, 1 when a check failed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
cli_path="$here/../build/dev/src/cli/lyrasafe-cli"
tracks=3000
kills=20
ops="update backup delete"
dir=""
seed=$$
sequence=1
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli_path=$2; shift 2 ;;
        --tracks) tracks=$2; shift 2 ;;
        --kills) kills=$2; shift 2 ;;
        --ops) ops=$2; shift 2 ;;
        --dir) dir=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --no-sequence) sequence=0; shift ;;
        *) echo "kill-campaign: unknown option $1" >&2; exit 2 ;;
    esac
done
command -v python3 >/dev/null || { echo "kill-campaign: python3 is needed" >&2; exit 77; }
[ -x "$cli_path" ] || { echo "kill-campaign: no program at $cli_path" >&2; exit 2; }
RANDOM=$seed

if [ -z "$dir" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
else
    work=$dir
    mkdir -p "$work"
fi
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export LANG=C.UTF-8
# Restores for the checks add the files where they are (into a scratch library of their own).
export LYRASAFE_COPY_ON_ADD=0
backups="$HOME/Documents/Quorvel Lyrasafe"
lib_a="$work/lib/library-a.xml"
lib_b="$work/lib/library-b.xml"

cli() { "$cli_path" "$@" --settle-delay 0 --yes; }

# The "Tracks" count of a library file.
library_tracks() {
    "$cli_path" library show --library "$1" | sed -n 's/^Tracks: \([0-9]*\).*/\1/p'
}
# The catalog's track count of backup $1 (empty when the catalog does not list it).
catalog_tracks() {
    cli list 2>/dev/null | awk -F'\t' -v name="$1" '$1 == name { split($5, n, " "); print n[1] }'
}
# Seconds elapsed while running a command.
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

echo "kill-campaign: $tracks tracks, $kills kills per command, seed $seed, in $work"
"$cli_path" library demo "$work/demo" >/dev/null || exit 1
sample=$(find "$work/demo/Media" -name '*.mp3' | head -n 1)
python3 "$here/kill-campaign/make-library.py" "$sample" "$work/lib" "$tracks" || exit 1
count_a=$(library_tracks "$lib_a")
count_b=$(library_tracks "$lib_b")

# How long each command takes when nobody kills it: the kills land anywhere in that time.
cli backup K --type files --library "$lib_a" >/dev/null 2>&1 || { echo "first backup failed"; exit 1; }
time_backup=$(timed cli backup Timing --type files --library "$lib_a")
time_delete=$(timed cli delete Timing --library "$lib_a")
time_update=$(timed cli update K --library "$lib_b")
cli update K --library "$lib_a" >/dev/null 2>&1
echo "uninterrupted: backup ${time_backup}s, update ${time_update}s, delete ${time_delete}s"

failures_total=0
failure_log="$work/failures.log"
: >"$failure_log"
fail() {
    failures=$((failures + 1))
    echo "$op #$i: $*" >>"$failure_log"
}

# Checks after a kill and the next command; $1 the backup's name, $2 and $3 the counts its old
# and new states have (empty $2 when the backup may be gone for good: a delete, a new backup).
check_backup() {
    local name=$1 old=$2 new=$3 listed restored
    listed=$(catalog_tracks "$name")
    if [ -z "$listed" ]; then
        [ -e "$backups/$name" ] && fail "$name is not listed but its folder is there"
        [ -n "$old" ] && fail "$name is no longer listed"
        return
    fi
    [ "$listed" = "$old" ] || [ "$listed" = "$new" ] || fail "$name lists $listed tracks, not $old or $new"
    cli check "$name" --read-data >"$work/check.out" 2>&1 ||
        fail "check --read-data of $name failed: $(head -n 1 "$work/check.out")"
    cp "$lib_b" "$work/check.xml"  # the restore empties it first
    if ! cli restore "$name" --library "$work/check.xml" >"$work/restore.out" 2>&1; then
        fail "restore of $name failed: $(tail -n 1 "$work/restore.out")"
    else
        restored=$(library_tracks "$work/check.xml")
        [ "$restored" = "$listed" ] || fail "$name restored $restored tracks, its record says $listed"
    fi
    if cli update "$name" --library "$lib_a" >"$work/update.out" 2>&1; then
        # The copies an update re-used hold what their checksums say, as those it made.
        cli check "$name" --read-data >"$work/check.out" 2>&1 ||
            fail "check --read-data after the next update of $name failed: $(head -n 1 "$work/check.out")"
    else
        fail "the next update of $name failed: $(tail -n 1 "$work/update.out")"
    fi
}
# What must never be left behind.
check_leftovers() {
    local found
    found=$(find "$backups" \( -name '*_bak' -o -name '.*.lyrasafe-job*' -o -name 'iTunes.mdb.partial' \
        -o -name 'iTunes.mdb.removing' -o -name '.iTunes.mdb*.tx-*' -o -name '.iTunes.mdb*.new-*' \
        -o -name '.iTunes.mdb*.lock' \) \
        -print 2>/dev/null)
    [ -z "$found" ] || fail "left behind: $found"
    local folder
    for folder in "$backups"/*/; do
        [ -d "$folder" ] || continue
        folder=$(basename "$folder")
        [ -n "$(catalog_tracks "$folder")" ] || fail "the folder $folder blocks its name"
    done
}

# What a kill left on disk for backup $1, before the next run: the journal's step (or "no
# journal"), then "bak", "mdb.partial", "mdb.removing" and "folder" for what is there.
kill_state() {
    local name=$1 folder="$backups/$1" journal="$backups/.$1.lyrasafe-job" state
    if [ -f "$journal" ]; then
        state=$(sed -n 's/^step //p' "$journal")
    else
        state="no journal"
    fi
    [ -d "${folder}_bak" ] && state="$state+bak"
    { [ -e "$folder/iTunes.mdb.partial" ] || [ -e "${folder}_bak/iTunes.mdb.partial" ]; } &&
        state="$state+mdb.partial"
    { [ -e "$folder/iTunes.mdb.removing" ] || [ -e "${folder}_bak/iTunes.mdb.removing" ]; } &&
        state="$state+mdb.removing"
    [ -f "$journal" ] || [ ! -d "$folder" ] || state="$state+folder"
    echo "$state"
}

printf '\n%-8s %6s %13s %7s %9s %13s %7s  %s\n' command kills "ended before" undone finished \
    "nothing to do" failed "states at the kill"
for op in $ops; do
    failures=0 ended=0 undone=0 finished=0 nothing=0 landed=0 i=0
    states="$work/states-$op"
    : >"$states"
    case $op in update) window=$time_update ;; backup) window=$time_backup ;; *) window=$time_delete ;; esac
    while [ "$landed" -lt "$kills" ] && [ "$i" -lt $((kills * 4)) ]; do
        i=$((i + 1))
        case $op in
            update) name=K; args=(update K --library "$lib_b") ;;
            backup) name="B$i"; args=(backup "B$i" --type files --library "$lib_a") ;;
            delete)
                name="D$i"
                cli backup "D$i" --type files --library "$lib_a" >/dev/null 2>&1 || fail "setting up D$i failed"
                args=(delete "D$i" --library "$lib_a") ;;
        esac
        delay=$(awk -v d="$window" -v r="$RANDOM" 'BEGIN { printf "%.3f", d * r / 32768 }')
        "$cli_path" "${args[@]}" --settle-delay 0 --yes >"$work/job.out" 2>&1 &
        pid=$!
        sleep "$delay"
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        if [ $? -eq 137 ]; then
            landed=$((landed + 1))
            kill_state "$name" >>"$states"
        else
            # It ended first: the next kills come from a shorter window.
            ended=$((ended + 1))
            window=$(awk -v d="$window" 'BEGIN { printf "%.3f", d * 0.75 }')
        fi

        # The next command, whatever it is, finishes or undoes the job before anything else.
        if ! cli list >"$work/next.out" 2>"$work/next.err"; then
            fail "the catalog does not read: $(tail -n 1 "$work/next.err")"
        fi
        if grep -q -e 'as it was before' -e 'before it was complete' "$work/next.err"; then
            undone=$((undone + 1))
        elif grep -q -e 'has been finished' -e 'has been added to the list' "$work/next.err"; then
            finished=$((finished + 1))
        else
            nothing=$((nothing + 1))
        fi
        check_leftovers
        case $op in
            update) check_backup K "$count_a" "$count_b" ;;
            backup)
                check_backup "B$i" "" "$count_a"
                cli delete "B$i" --library "$lib_a" >/dev/null 2>&1 ;;
            delete)
                check_backup "D$i" "" "$count_a"
                cli delete "D$i" --library "$lib_a" >/dev/null 2>&1 ;;
        esac
    done
    [ "$landed" -ge "$kills" ] || fail "only $landed kills landed while $op ran, in $i runs"
    summary=$(sort "$states" | uniq -c | awk '{ n = $1; $1 = ""; printf "%s%s %d", sep, substr($0, 2), n; sep = ", " }')
    printf '%-8s %6s %13s %7s %9s %13s %7s  %s\n' "$op" "$landed" "$ended" "$undone" "$finished" \
        "$nothing" "$failures" "$summary"
    failures_total=$((failures_total + failures))
done

# The media files that library file $1 names and that are missing, one a line.
missing_library_files() {
    python3 - "$1" <<'PY'
import os, plistlib, sys, urllib.parse
with open(sys.argv[1], "rb") as f:
    library = plistlib.load(f)
for track in library.get("Tracks", {}).values():
    location = track.get("Location", "")
    if location.startswith("file://"):
        path = urllib.parse.unquote(location[len("file://"):])
        if not os.path.isfile(path):
            print(path)
PY
}

if [ "$sequence" = 1 ]; then
    echo
    op=sequence i=0 failures=0
    for copy in 1 0; do
        i=$((i + 1))
        export LYRASAFE_COPY_ON_ADD=$copy
        mkdir -p "$work/seq$copy"
        library="$work/seq$copy/library.xml"
        cp "$lib_a" "$library"
        for step in "backup S$copy --type files" "restore S$copy" "update S$copy" "delete S$copy"; do
            # shellcheck disable=SC2086 # the step's words
            cli $step --library "$library" >"$work/seq.out" 2>&1
            status=$?
            [ $status -eq 0 ] || [ $status -eq 4 ] || fail "copy-on-add $copy: $step failed: $(tail -n 1 "$work/seq.out")"
            missing=$(missing_library_files "$library" | wc -l)
            [ "$missing" -eq 0 ] || fail "copy-on-add $copy: after $step, $missing files the library names are gone"
        done
        named=$(python3 -c 'import plistlib,sys; print(len(plistlib.load(open(sys.argv[1],"rb"))["Tracks"]))' "$library")
        kept=$(grep -o '[0-9][0-9,]* media file(s) in .* were kept' "$work/seq.out" | head -n 1 | cut -d' ' -f1)
        echo "backup, restore, update, delete with copy-on-add $copy: the library names $named files, none missing${kept:+ (the delete kept $kept of them)}"
    done
    export LYRASAFE_COPY_ON_ADD=0
    failures_total=$((failures_total + failures))
fi

if [ "$failures_total" -gt 0 ]; then
    echo
    cat "$failure_log"
    exit 1
fi
exit 0
