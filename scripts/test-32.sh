#!/usr/bin/env bash
# The 32-bit Windows lane: the suites of the 32-bit build (mingw32) under
# 32-bit Wine. Where this machine runs 32-bit programs itself, that is
# scripts/test-windows.sh mingw32; where its kernel refuses them, the suites
# run in an emulated x86-64 machine (scripts/guest/) with this checkout shared
# in. The programs are always built here.
#   scripts/test-32.sh [all|ci]
#     all  every suite of the mingw32 build (./run.sh test32; ./run.sh test's
#          phase where this kernel runs no 32-bit program)
#     ci   the COM suites only, Control Object end to end included (a quick
#          look by hand; QSO_LANE32_CI, a ctest -R expression, changes them)
#   QSO_LANE32_PREFIX  wine32 (default) or wow64, see scripts/guest/windows32-lane.sh
#   QSO_LANE32_GUEST=1 use the emulated machine even where 32-bit Wine runs here
#   QSO_LANE32_BUILT=1 build nothing: the caller has built build/mingw32 and
#                      the linux target vigilix (./run.sh test, which goes on
#                      building elsewhere while the machine runs)
# The suites run as in scripts/test-windows.sh: a suite that fails is run once
# more and named if it passes then, and the suites that passed are counted
# (QSO_WINE_RESULTS there).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# The COM shell's suites: registration with regsvr32, creation by ProgID,
# IDispatch and the method boundary, and the Control Object end to end with a
# scan from the simulator on a COM port.
ci_suites='^com_'

case "${1:-all}" in
all) filter="" ;;
ci) filter=${QSO_LANE32_CI:-$ci_suites} ;;
*) echo "usage: scripts/test-32.sh [all|ci]" >&2; exit 2 ;;
esac

scripts/deps.sh windows
if [ "${QSO_LANE32_BUILT:-0}" != 1 ]; then
    cmake --preset mingw32 >/dev/null
    cmake --build --preset mingw32
    # Native peers the suites start beside the Windows programs (the Vigilix
    # simulator of the socket suite); x86-64 Linux programs, they run in the
    # machine as they are.
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target vigilix
fi

if [ "${QSO_LANE32_GUEST:-0}" != 1 ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "--- 32-bit Wine runs on this machine: the lane runs here"
    export QSO_CTEST_FILTER=$filter
    exec xvfb-run -a scripts/test-windows.sh mingw32
fi

scripts/deps.sh guest
start=$(date +%s)
scripts/guest/build-image.sh
echo "--- the emulated machine is ready ($(($(date +%s) - start)) s)"
QSO_CTEST_FILTER=$filter exec scripts/guest/run.sh scripts/guest/windows32-lane.sh
