#!/usr/bin/env bash
# Runs the Windows test suites under Wine, in one prefix booted once, on the X
# display this script is started on (scripts/test-all.sh starts it under
# xvfb-run). Arguments: the presets to run, e.g. "mingw64 mingw32".
#   QSO_WINEPREFIX     the prefix (default build/wineprefix, made if missing)
#   QSO_CTEST_FILTER   a ctest -R expression: only these suites (and their fixtures)
#   QSO_WINE_RUNS      how many times a failing suite is run before it counts as
#                      failed (default 2; 1 runs each once)
# Under Wine, starting a process now and then fails on a loaded machine (the
# program never reaches its first line, or CreateProcess fails for a helper)
# and succeeds when tried again, so a suite that fails is run once more; every
# suite that passed only the second time is named at the end. The native
# suites, with the sanitizers, run once.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${QSO_TEST_JOBS:-2}
export WINEPREFIX=${QSO_WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all
filter=()
if [ -n "${QSO_CTEST_FILTER:-}" ]; then
    filter=(-R "$QSO_CTEST_FILTER")
fi
runs=${QSO_WINE_RUNS:-2}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# run_suites <preset>: ctest for the preset; afterwards names the suites that
# failed at first and passed when run again.
run_suites() {
    ctest --preset "$1" -j "$jobs" --repeat "until-pass:$runs" "${filter[@]}" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    local failed_once failed_at_last name
    failed_once=$(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*.*$/\1/p' "$log" | sort -u)
    failed_at_last=$(sed -n '/^The following tests FAILED:/,$p' "$log" |
        sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*$/\1/p' | sort -u)
    for name in $failed_once; do
        if ! grep -qx "$name" <<<"$failed_at_last"; then
            echo "--- $1: $name failed at first and passed when run again (its first output is above)"
        fi
    done
    return "$rc"
}

# A wineserver left from an earlier run would keep that run's display (or none).
scripts/wine-prefix down
scripts/wine-prefix up >/dev/null || exit 1
rc=0
for preset in "$@"; do
    case "$preset" in
    mingw64)
        echo "--- mingw64 under wine64"
        run_suites mingw64 || rc=1
        ;;
    mingw32)
        # Wine's 32-bit loader is itself a 32-bit x86 program; some kernels
        # have the 32-bit entry disabled and cannot start it at all.
        if /usr/lib/wine/wine --version >/dev/null 2>&1; then
            echo "--- mingw32 under wine (32-bit)"
            run_suites mingw32 || rc=1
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
