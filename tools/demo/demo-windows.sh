#!/usr/bin/env bash
# The Windows path of the QuorvanSO demo, under Wine: QuorvanSO.dll registered
# with regsvr32 in a Wine prefix of the demo's own, the device entry imported
# into the Windows registry with regedit, a simulated RS-232 scanner
# (tools/devsim, a Linux program) on a pseudo-terminal that the prefix maps
# to COM3, and quorvan-pos-client-com.exe, which creates
# "Quorvan.Opos.Scanner" and drives it by DISPID as a Control Object does.
#   tools/demo/demo-windows.sh <32|64> <Windows build dir> <native build dir>
# (./run.sh demo windows builds both and runs it.) Needs a display for Wine's
# windows: run it under xvfb-run when there is none.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bits=$1
windows=$(cd "$2" && pwd)
native=$(cd "$3" && pwd)
demo=$root/build/demo-windows
com=3
device=DemoScanner

# shellcheck source=tools/demo/demo-common.sh
source "$root/tools/demo/demo-common.sh"

# QSO_DEMO_WINEPREFIX: an existing prefix to use instead (the emulated
# machine of the 32-bit lane brings a ready 32-bit one).
export WINEPREFIX=${QSO_DEMO_WINEPREFIX:-$demo/wineprefix}
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
[ "$bits" = 32 ] && wine=/usr/lib/wine/wine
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

# The device entry and the trace verbosity, as an administrator (or
# ScannerSetup) writes them.
write_device_entry "$native/tools/quorvan-setup" "$demo/device.reg" "$device" $com
"$wine" regedit /S "$(winpath "$demo/device.reg")"
trace=$WINEPREFIX/drive_c/QuorvanOpos2.log
: >"$trace"
echo "  registry  device entry \"$device\": scanner 7200 on COM$com"
echo "  trace     $trace (C:\\QuorvanOpos2.log)"
echo

cat >"$demo/scans.txt" <<'SCRIPT'
wait-open
wait 700
scan 012345678905 upca
wait 500
scan 4006381333931 ean13
wait 500
scan QUORVAN-39 code39
wait 500
scan Order-4711/B code128
wait-closed
SCRIPT

say "[scanner] is tools/devsim on a pseudo-terminal mapped to COM$com; [pos] is quorvan-pos-client-com.exe"
echo
start_simulator "$native/tools/quorvan-devsim" "$demo/ports" $com "$demo/scans.txt"
# Wine's COM3 is the same pseudo-terminal.
ln -sfn "$(readlink "$demo/ports/COM$com")" "$WINEPREFIX/dosdevices/com$com"

set +e
"$wine" "$windows/tools/quorvan-pos-client-com.exe" --device "$device" --scans 4 2>&1 |
    tr -d '\r' | sed -u 's/^/  [pos]     /'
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
