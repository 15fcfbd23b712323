#!/usr/bin/env bash
# The scale's ReadWeight round trip and idle CPU in the 64-bit Windows build
# under Wine: bench/wine-scale-timing.sh [reads] [idle seconds]. Needs
# build/mingw64 built. COM17 (the scale's port) and COM145 (the simulated
# device) are kept for this program; the tests take their ports from 20 up.
# The hidden window needs a display: the program runs on an Xvfb display.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all
state=$(mktemp -d)
trap 'bash "$root/tests/fixtures/wine-com-ports" stop "$state"' EXIT
bash "$root/tests/fixtures/wine-com-ports" start "$state" 17:145
QSO_COM_PAIRS=17:145 xvfb-run -a bash -c '
    "$0/scripts/wine-prefix" up >/dev/null || true  # fails when a wineserver already runs
    /usr/lib/wine/wine64 "$0/build/mingw64/bench/timing_scale.exe" "$1" "$2"
    code=$?
    "$0/scripts/wine-prefix" down >/dev/null 2>&1 || true
    exit $code' "$root" "${1:-300}" "${2:-10}"
