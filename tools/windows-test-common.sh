# shellcheck shell=bash disable=SC2034 # the variables set here are the caller's
# What the scripts that compare the Windows side with the Linux side share; sourced, not run.
# Each function sets a variable of the caller's, or ends the script as skipped (exit 77).

# linux_cli_or_skip ROOT [GIVEN]: sets linux_cli to GIVEN, else to the ci build's lyrasafe-cli,
# else the dev build's; skips the script when there is none.
linux_cli_or_skip() {
    local root="$1"
    linux_cli="${2:-}"
    if [[ -z "$linux_cli" ]]; then
        local candidate
        for candidate in "$root/build/ci/src/cli/lyrasafe-cli" "$root/build/dev/src/cli/lyrasafe-cli"; do
            if [[ -x "$candidate" ]]; then
                linux_cli="$candidate"
                break
            fi
        done
    fi
    if [[ -z "$linux_cli" || ! -x "$linux_cli" ]]; then
        echo "skipped: no Linux lyrasafe-cli built (the ci or dev preset)"
        exit 77
    fi
}

# oracle_if_installed ROOT: sets oracle to mdb-reader's dump script when Node.js and the package
# are installed, else to "".
oracle_if_installed() {
    oracle=""
    if command -v node >/dev/null && [[ -f "$1/tools/oracle/node_modules/mdb-reader/package.json" ]]; then
        oracle="$1/tools/oracle/dump.mjs"
    fi
}
