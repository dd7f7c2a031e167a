#!/usr/bin/env bash
# Installs the build into an empty prefix and checks what is there: the two programs, the desktop
# entry (desktop-file-validate), the icons, the AppStream metadata (appstreamcli validate), both
# manual pages (rendered by man without a warning), the bash completion (it completes), the HTML
# help and no .chm, the copyright and the third-party notices.
# Usage: install-test.sh BUILD_DIR APP_ID
set -euo pipefail
build="$1"
app="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
    bin/lyrasafe
    bin/lyrasafe-cli
    "share/applications/$app.desktop"
    "share/metainfo/$app.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app.svg"
    share/man/man1/lyrasafe.1.gz
    share/man/man1/lyrasafe-cli.1.gz
    share/bash-completion/completions/lyrasafe-cli
    share/lyrasafe/help/index.html
    share/lyrasafe/help/help.css
    share/doc/lyrasafe/copyright
    share/doc/lyrasafe/THIRD-PARTY-NOTICES.md
    share/doc/lyrasafe/changelog.gz
)
for size in 16 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app.png")
done
for file in "${expected[@]}"; do
    [[ -s "$prefix/$file" ]] || fail "missing: $file"
done
for size in 16 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app.png"
    # The width and height of a PNG are the big-endian words at bytes 16 and 20.
    dims="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')"
    [[ "$dims" == "${size}x${size}" ]] || fail "the $size pixel icon is $dims"
done
[[ -x "$prefix/bin/lyrasafe" && -x "$prefix/bin/lyrasafe-cli" ]] || fail "the programs are not executable"
if find "$prefix" -iname '*.chm' | grep -q .; then fail "a .chm was installed"; fi
"$prefix/bin/lyrasafe-cli" --version | grep -q '^lyrasafe-cli [0-9]' || fail "lyrasafe-cli --version"

desktop-file-validate "$prefix/share/applications/$app.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$app.metainfo.xml" ||
    fail "appstreamcli validate"

for page in lyrasafe lyrasafe-cli; do
    file="$prefix/share/man/man1/$page.1.gz"
    warnings="$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || true)"
    [[ -z "$warnings" ]] || fail "man $page: $warnings"
    rendered="$(MANWIDTH=80 man -l "$file" 2>/dev/null)"
    grep -q "^NAME" <<<"$rendered" || fail "man $page renders nothing"
    # Both pages name the files the programs use.
    for path in '~/.config/lyrasafe/Lyrasafe.xml' '~/.local/share/lyrasafe/Lyrasafe.mdb'; do
        grep -qF "$path" <<<"$rendered" || fail "man $page does not name $path"
    done
done

completion="$prefix/share/bash-completion/completions/lyrasafe-cli"
offered="$(bash -c "source '$completion'; COMP_WORDS=(lyrasafe-cli re); COMP_CWORD=1; _lyrasafe_cli;
                    echo \"\${COMPREPLY[*]}\"")"
[[ "$offered" == "restore recover" ]] || fail "the completion of 're' is '$offered'"

if ((failures)); then
    echo "$failures problem(s)" >&2
    exit 1
fi
echo "installed and valid: ${#expected[@]} files"
