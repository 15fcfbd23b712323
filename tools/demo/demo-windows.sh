#!/usr/bin/env bash
# The Windows path of the QuorvanSO demo, under Wine: QuorvanSO.dll registered
# with regsvr32 in a Wine prefix of the demo's own, the device entries of one
# single-cable scanner/scale unit (its scanner and its scale on one port)
# imported into the Windows registry with regedit, the simulated unit
# (tools/devsim, a Linux program) on a pseudo-terminal that the prefix maps
# to COM3, and quorvan-pos-client-com.exe, which creates each device's object
# by the ProgID of its entry ("Quorvan.Opos.Scanner", "Belvarin.OPOS.Scale")
# and drives both by DISPID as a Control Object does: labels are scanned
# while it reads weights, synchronously and asynchronously. The client's
# lines come as they happen, between the unit's.
#   tools/demo/demo-windows.sh <32|64> <Windows build dir> <native build dir>
# (./run.sh demo windows builds both and runs it.) Needs a display for Wine's
# windows: run it under xvfb-run when there is none.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bits=$1
windows=$(cd "$2" && pwd)
native=$(cd "$3" && pwd)
# QSO_DEMO_DIR: where the demo keeps its files and prefix (its test keeps
# them in the build it tries, so that the two bitnesses never share one).
demo=${QSO_DEMO_DIR:-$root/build/demo-windows-$bits}
com=3
scanner=DemoScanner
scale=DemoScale

# shellcheck source=tools/demo/demo-common.sh
source "$root/tools/demo/demo-common.sh"

# QSO_DEMO_WINEPREFIX: an existing prefix to use instead (the emulated
# machine of the 32-bit lane brings a ready 32-bit one).
export WINEPREFIX=${QSO_DEMO_WINEPREFIX:-$demo/wineprefix}
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
if [ "$bits" = 32 ]; then
    wine=/usr/lib/wine/wine
    # A new prefix for the 32-bit demo is a 32-bit Windows: half the size of
    # a 64-bit one and made in half the time, which counts in the emulated
    # machine.
    export WINEARCH=${WINEARCH:-win32}
fi
winpath() { echo "Z:${1//\//\\}"; }

mkdir -p "$demo"
rm -rf "$demo/ports"
mkdir -p "$demo/ports"

say "QuorvanSO demo, Windows build ($bits-bit) under Wine"
echo "  prefix    $WINEPREFIX"
"$root/scripts/wine-prefix" up >/dev/null

dll=$(winpath "$windows/com/QuorvanSO.dll")
echo "  regsvr32  $dll"
"$wine" regsvr32 /s "$dll"

# The unit's device entries and the service settings, as an administrator (or
# ScannerSetup) writes them.
write_unit_entries "$native/tools/quorvan-setup" "$demo/unit.reg" "$scanner" "$scale" $com
"$wine" regedit /S "$(winpath "$demo/unit.reg")"
trace=$WINEPREFIX/drive_c/QuorvanOpos2.log
: >"$trace"
echo "  registry  \"$scanner\" and \"$scale\": one single-cable unit on COM$com"
echo "  trace     $trace (C:\\QuorvanOpos2.log)"
echo

write_unit_script "$demo/unit.txt"

say "[unit] is tools/devsim (quorvan-devsim single-cable) on a pseudo-terminal mapped to COM$com;"
say "[pos] is quorvan-pos-client-com.exe"
echo "  (the unit's scanner answers no statistics request on the single cable: its"
echo "  RetrieveStatistics ends with 112 after 3 s; the scale's document has fixed values)"
echo
start_simulator "$native/tools/quorvan-devsim" "$demo/ports" $com "$demo/unit.txt" \
    single-cable unit
# Wine's COM3 is the same pseudo-terminal.
ln -sfn "$(readlink "$demo/ports/COM$com")" "$WINEPREFIX/dosdevices/com$com"

set +e
"$wine" "$windows/tools/quorvan-pos-client-com.exe" --device "$scanner" --scans 4 \
    --scale "$scale" --weights 6 2>&1 | sed -u 's/\r$//; s/^/  [pos]     /'
client=${PIPESTATUS[0]}
set -e
stop_simulator "$client"
rm -f "$WINEPREFIX/dosdevices/com$com"
"$root/scripts/wine-prefix" down

echo
if [ "$client" -eq 0 ]; then
    say "The Windows demo ended cleanly."
else
    say "The client ended with exit code $client."
fi
say "Trace file: $trace ($(wc -l <"$trace") lines); its last lines:"
tail -n 8 "$trace" | tr -d '\r' | sed 's/^/  /'
exit "$client"
