#!/usr/bin/env bash
# Runs the Windows test suites under Wine, in one prefix booted once, on the X
# display this script is started on (scripts/test-all.sh starts it under
# xvfb-run). Arguments: the presets to run, e.g. "mingw64 mingw32".
#   QSO_WINEPREFIX     the prefix (default build/wineprefix, made if missing)
#   QSO_CTEST_FILTER   a ctest -R expression: only these suites (and their fixtures)
#   QSO_WINE_RUNS      how many times a failing suite is run before it counts as
#                      failed (default 2; 1 runs each once)
#   QSO_WINE_RESULTS   a file to which one line per preset is appended:
#                      "<preset> <suites passed> <suites> [<suite passed when run again>...]"
# Under Wine, starting a process now and then fails on a loaded machine (the
# program never reaches its first line, or CreateProcess fails for a helper)
# and succeeds when tried again, so a suite that fails is run once more; every
# suite that passed only the second time is named at the end. The second run
# is a ctest of its own (--rerun-failed), so the suite's fixtures start again
# with it: its COM port pairs fresh, none left unplugged or holding bytes of
# the first run. The native suites, with the sanitizers, run once.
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
all=$(mktemp)
trap 'rm -f "$log" "$all"' EXIT

# The result of every suite in a ctest log, one "<name> <Passed|Failed...>"
# line each, in the order they ended.
results() {
    sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) \.*[ *]*\([A-Za-z]*\).*$/\1 \2/p' "$1"
}

# run_suites <preset>: ctest for the preset, the failed suites again (up to
# QSO_WINE_RUNS in all); afterwards names the suites that failed at first and
# passed when run again, and counts the suites (not the fixture steps that
# start and stop their helpers, labelled "fixture") that passed.
run_suites() {
    local preset=$1 rc run=1 suites passed again name
    : >"$all"
    ctest --preset "$preset" -j "$jobs" "${filter[@]}" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    cat "$log" >>"$all"
    local first_failed
    first_failed=$(results "$log" | awk '$2 != "Passed" {print $1}' | sort -u)
    while [ "$rc" != 0 ] && [ $run -lt "$runs" ]; do
        run=$((run + 1))
        echo "--- $preset: run $run of the suites that failed"
        ctest --preset "$preset" -j "$jobs" --rerun-failed 2>&1 | tee "$log"
        rc=${PIPESTATUS[0]}
        cat "$log" >>"$all"
    done
    # -FA: without it ctest lists the fixture steps the suites require too.
    suites=$(ctest --preset "$preset" -N -LE fixture -FA '.*' "${filter[@]}" |
        sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p' | sort -u)
    # A suite's last result counts.
    passed=$(results "$all" | awk '{last[$1] = $2} END {for (n in last) if (last[n] == "Passed") print n}' |
        sort -u | comm -12 - <(echo "$suites"))
    again=()
    for name in $first_failed; do
        if grep -qx "$name" <<<"$passed"; then
            again+=("$name")
            echo "--- $preset: $name failed at first and passed when run again (its first output is above)"
        fi
    done
    local count_passed count_suites
    count_passed=$(grep -c . <<<"$passed")
    count_suites=$(grep -c . <<<"$suites")
    echo "--- $preset: $count_passed of $count_suites suites passed"
    if [ -n "${QSO_WINE_RESULTS:-}" ]; then
        echo "$preset $count_passed $count_suites ${again[*]}" >>"$QSO_WINE_RESULTS"
    fi
    [ "$rc" = 0 ] && [ "$count_passed" = "$count_suites" ]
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
