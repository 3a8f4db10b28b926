#!/usr/bin/env bash
# Runs a Windows GoogleTest program under Wine, in a scratch folder and a
# Wine prefix of its own, both removed afterwards. Tests whose name holds
# "Console" run a second time with a console of their own (a pseudo-
# terminal, as a double-click or cmd would give it); the others write to a
# pipe, which the C runtime does not break up into single bytes.
# Usage: run_under_wine.sh PROGRAM.exe; ZENTIPLY_EXE, when set, is handed
# to the program as a Windows path.
set -euo pipefail
program=$(realpath "$1")
work=$(mktemp -d /tmp/zentiply-platform-XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    # Wine keeps its server's socket in /tmp/wine-*/server-DEV-INODE of the prefix.
    local id
    id=$(stat -c '%d %i' "$WINEPREFIX" | awk '{printf "%x-%x", $1, $2}')
    rm -rf /tmp/wine-*/server-"$id" "$work"
}
trap cleanup EXIT
wineserver -p
wineboot -i >/dev/null 2>&1 || true
if [[ -n "${ZENTIPLY_EXE:-}" ]]; then
    exe=$(realpath "$ZENTIPLY_EXE")
    export ZENTIPLY_EXE="Z:${exe//\//\\}"
fi
cd "$work"
wine "$program" --gtest_color=no '--gtest_filter=-*Console*' < /dev/null 2>&1 | tr -d '\r'
# script passes the program's exit status on (-e); the console's output
# comes back a byte at a time, so only the verdict is kept.
output=$(script -qec "wine $(printf '%q' "$program") --gtest_color=no '--gtest_filter=*Console*'" \
    /dev/null < /dev/null) && status=0 || status=$?
printf '%s\n' "$output" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r' | grep -E 'OK|FAILED|SKIPPED|Failure|Expected|Which is|mode|code page' || true
exit "$status"
