#!/usr/bin/env bash
# The POS-USB port search of the 64-bit Windows build under Wine:
# bench/wine-pos-usb-search.sh [rounds]. Needs build/mingw64 built.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all
"$root/scripts/wine-prefix" up >/dev/null || true  # fails when a wineserver already runs
code=0
/usr/lib/wine/wine64 "$root/build/mingw64/bench/timing_pos_usb_search.exe" "${1:-20}" || code=$?
"$root/scripts/wine-prefix" down >/dev/null 2>&1 || true
exit $code
