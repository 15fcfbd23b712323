#!/usr/bin/env bash
# Measures the serial channel's frame latency in the 64-bit Windows build under
# Wine: bench/wine-serial-latency.sh [frames]. Needs build/mingw64 built. COM19
# (channel) and COM147 (simulated device) are kept for this program; the tests
# take their COM ports from 20 upwards.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all
state=$(mktemp -d)
trap 'bash "$root/tests/fixtures/wine-com-ports" stop "$state"' EXIT
"$root/scripts/wine-prefix" up >/dev/null || true  # fails when a wineserver already runs
bash "$root/tests/fixtures/wine-com-ports" start "$state" 19:147
QSO_COM_PAIRS=19:147 /usr/lib/wine/wine64 "$root/build/mingw64/bench/bench_serial_latency_wine.exe" "${1:-200}"
