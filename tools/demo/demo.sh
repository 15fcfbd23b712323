#!/usr/bin/env bash
# The QuorvanSO demo: a simulated plain RS-232 scanner on a pseudo-terminal
# ("COM3" of a demo port directory) and the sample POS client on
# libquorvanso.so. The client opens, claims and enables the scanner; the
# scanner reads a handful of bar codes of different symbologies; each arrives
# as a data event with its label and type; the client prints the device's
# statistics, releases and closes.
#   tools/demo/demo.sh <native build dir>     (./run.sh demo builds and runs it)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
demo=$root/build/demo
com=3
device=DemoScanner

# shellcheck source=tools/demo/demo-common.sh
source "$root/tools/demo/demo-common.sh"

rm -rf "$demo/ports"
mkdir -p "$demo/ports"
export QUORVAN_REGISTRY_FILE=$demo/registry.reg
export QUORVAN_PORT_DIR=$demo/ports
export QUORVAN_LOG_FILE=$demo/QuorvanOpos2.log
: >"$QUORVAN_LOG_FILE"

# The configuration an administrator would write (the registry of Windows, as
# a REGEDIT4 file): the device entry and the trace verbosity.
write_device_entry "$build/tools/quorvan-setup" "$QUORVAN_REGISTRY_FILE" "$device" $com

# What the simulated scanner does: wait for the driver to open the port, read
# six bar codes at the pace of a 9600-baud line, answer the statistics request
# on its own, and stay until the driver has closed the port.
cat >"$demo/scans.txt" <<'SCRIPT'
wait-open
wait 700
scan 012345678905 upca
wait 500
scan 4006381333931 ean13
wait 500
scan 96385074 ean8
wait 500
scan QUORVAN-39 code39
wait 500
scan Order-4711/B code128
wait 500
scan https://quorvan.example/p/42 qr
wait-closed
show
SCRIPT

say "QuorvanSO demo"
echo "  registry  $QUORVAN_REGISTRY_FILE  (device entry \"$device\": scanner 7200 on COM$com)"
echo "  ports     $QUORVAN_PORT_DIR"
echo "  trace     $QUORVAN_LOG_FILE"
echo
say "[scanner] is tools/devsim (quorvan-devsim serial --pace); [pos] is tools/pos_client"
echo

# The client may enable the device once the simulator's port exists.
start_simulator "$build/tools/quorvan-devsim" "$QUORVAN_PORT_DIR" $com "$demo/scans.txt"

set +e
"$build/tools/quorvan-pos-client" --device "$device" --scans 6 --claim-timeout 1000 2>&1 |
    sed -u 's/^/  [pos]     /'
client=${PIPESTATUS[0]}
set -e
stop_simulator "$client"

echo
if [ "$client" -eq 0 ]; then
    say "The demo ended cleanly."
else
    say "The client ended with exit code $client."
fi
say "Trace file: $QUORVAN_LOG_FILE ($(wc -l <"$QUORVAN_LOG_FILE") lines); its last lines:"
tail -n 12 "$QUORVAN_LOG_FILE" | sed 's/^/  /'
exit "$client"
