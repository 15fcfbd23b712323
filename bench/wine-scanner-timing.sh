#!/usr/bin/env bash
# The scanner's timing in the 64-bit Windows build under Wine, the former read
# time-outs and the current reads side by side (bench/scanner_timing.cpp):
# bench/wine-scanner-timing.sh [frames] [idle seconds]. Needs build/mingw64
# built. COM17/COM145 and COM18/COM146 (the scanner's port / the simulated
# device, one pair per read form) are kept for this program; the tests take
# their ports from 20 up. The hidden window needs a display: the program runs
# on an Xvfb display.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all
state=$(mktemp -d)
trap 'bash "$root/tests/fixtures/wine-com-ports" stop "$state"' EXIT
bash "$root/tests/fixtures/wine-com-ports" start "$state" 18:146 17:145
QSO_COM_PAIRS=18:146,17:145 xvfb-run -a bash -c '
    "$0/scripts/wine-prefix" up >/dev/null || true  # fails when a wineserver already runs
    # The wineserver of this prefix works in its server directory, which is
    # named after the prefix directory'"'"'s device and inode numbers; the
    # program reads its CPU time from /proc.
    server_dir=$(printf "server-%x-%x" $(stat -c "%d %i" "$WINEPREFIX"))
    for pid in $(pgrep -x wineserver64; pgrep -x wineserver); do
        case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
        */"$server_dir") export QSO_WINESERVER_PID=$pid ;;
        esac
    done
    /usr/lib/wine/wine64 "$0/build/mingw64/bench/timing_scanner.exe" "$1" "$2"
    code=$?
    "$0/scripts/wine-prefix" down >/dev/null 2>&1 || true
    exit $code' "$root" "${1:-300}" "${2:-10}"
