#!/usr/bin/env bash
# Runs inside the test machine (scripts/test-32.sh boots it there): the suites
# of the 32-bit Windows build (build/mingw32, built on the host) under 32-bit
# Wine, on an Xvfb display, with socat pseudo-terminals as COM ports and the
# host-built native simulators as peers.
#   QSO_LANE32_PREFIX  wine32 (default): a 32-bit Windows, the prefix made when
#                      the machine was built (/sbin/qso-provision); every run
#                      starts from it, as the machine's disk is thrown away after
#                      the run.
#                      wow64: a 64-bit Windows running the 32-bit programs under
#                      WoW64, made at the start of the run (about 8 minutes
#                      under emulation, so not kept in the image)
#   QSO_CTEST_FILTER   a ctest -R expression: only these suites
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

prefix=${QSO_LANE32_PREFIX:-wine32}
export QSO_WINEPREFIX=/var/lib/qso/$prefix
if [ "$prefix" = wow64 ] && [ ! -f "$QSO_WINEPREFIX/system.reg" ]; then
    start=$(date +%s)
    WINEARCH=win64 WINEPREFIX=$QSO_WINEPREFIX scripts/wine-prefix up >/dev/null
    WINEPREFIX=$QSO_WINEPREFIX scripts/wine-prefix down
    echo "lane32: made the WoW64 prefix in $(($(date +%s) - start)) s"
fi
if [ ! -f "$QSO_WINEPREFIX/system.reg" ]; then
    echo "lane32: no prefix $QSO_WINEPREFIX in this machine" >&2
    exit 1
fi
# Here a 32-bit Wine that does not start is a failure, not a reason to skip.
if ! version=$(/usr/lib/wine/wine --version 2>&1); then
    echo "lane32: the 32-bit Wine loader does not start: $version" >&2
    exit 1
fi
echo "lane32: $(uname -srm), $(nproc) CPUs, $version (32-bit loader), prefix $prefix" \
    "($(sed -n 's/^#arch=//p' "$QSO_WINEPREFIX/system.reg" | head -n 1))"
echo "lane32: suites ${QSO_CTEST_FILTER:-all}"
# A program that crashes ends at once with its exception code instead of
# waiting in Wine's debugger until ctest's time limit.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
xvfb-run -a scripts/test-windows.sh mingw32
rc=$?
# The machine's disk goes with it: the suites' shared trace file (every
# process of the prefix writes C:\QuorvanOpos2.log) is kept in the checkout,
# where a failure can be read afterwards.
kept=build/mingw32/lane32-trace
rm -rf "$kept"
mkdir -p "$kept"
cp "$QSO_WINEPREFIX"/drive_c/QuorvanOpos2.log* "$kept"/ 2>/dev/null
echo "lane32: the trace of the run is in $kept/"
exit $rc
