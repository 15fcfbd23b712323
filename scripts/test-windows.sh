#!/usr/bin/env bash
# Runs the Windows test suites under Wine, in one prefix booted once, on the X
# display this script is started on (scripts/test-all.sh starts it under
# xvfb-run). Arguments: the presets to run, e.g. "mingw64 mingw32".
#   QSO_WINEPREFIX     the prefix (default build/wineprefix, made if missing)
#   QSO_CTEST_FILTER   a ctest -R expression: only these suites (and their fixtures)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${QSO_TEST_JOBS:-2}
export WINEPREFIX=${QSO_WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all
filter=()
if [ -n "${QSO_CTEST_FILTER:-}" ]; then
    filter=(-R "$QSO_CTEST_FILTER")
fi

# A wineserver left from an earlier run would keep that run's display (or none).
scripts/wine-prefix down
scripts/wine-prefix up >/dev/null || exit 1
rc=0
for preset in "$@"; do
    case "$preset" in
    mingw64)
        echo "--- mingw64 under wine64"
        ctest --preset mingw64 -j "$jobs" "${filter[@]}" || rc=1
        ;;
    mingw32)
        # Wine's 32-bit loader is itself a 32-bit x86 program; some kernels
        # have the 32-bit entry disabled and cannot start it at all.
        if /usr/lib/wine/wine --version >/dev/null 2>&1; then
            echo "--- mingw32 under wine (32-bit)"
            ctest --preset mingw32 -j "$jobs" "${filter[@]}" || rc=1
        else
            echo "--- mingw32: NOT RUN — this kernel cannot execute 32-bit x86 programs"
            echo "    (/usr/lib/wine/wine does not start) — scripts/test-32.sh runs them in an"
            echo "    emulated machine (./run.sh test runs it as its own phase)."
        fi
        ;;
    esac
done
scripts/wine-prefix down
exit $rc
