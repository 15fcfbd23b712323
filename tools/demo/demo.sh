#!/usr/bin/env bash
# The QuorvanSO demo: one simulated single-cable scanner/scale unit on a
# pseudo-terminal ("COM3" of a demo port directory) and the sample POS client
# on libquorvanso.so. The client opens, claims and enables the unit's scanner
# and its scale, both on the one port; labels are scanned while the client
# reads weights, synchronously and asynchronously; each label arrives as a data
# event with its label and type, each weight as ReadWeight's result or as the
# scale's data event. The client prints both statistics documents, releases
# and closes both. Then the device check runs over both entries.
#   tools/demo/demo.sh <native build dir>     (./run.sh demo builds and runs it)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
demo=$root/build/demo
com=3
scanner=DemoScanner
scale=DemoScale

# shellcheck source=tools/demo/demo-common.sh
source "$root/tools/demo/demo-common.sh"

rm -rf "$demo/ports"
mkdir -p "$demo/ports"
export QUORVAN_REGISTRY_FILE=$demo/registry.reg
export QUORVAN_PORT_DIR=$demo/ports
export QUORVAN_LOG_FILE=$demo/QuorvanOpos2.log
: >"$QUORVAN_LOG_FILE"

# The configuration an administrator would write (the registry of Windows, as
# a REGEDIT4 file), written with the setup tool's command: the unit's two
# device entries and the service settings.
write_unit_entries "$build/tools/quorvan-setup" "$QUORVAN_REGISTRY_FILE" "$scanner" "$scale" $com

write_unit_script "$demo/unit.txt"

say "QuorvanSO demo: one single-cable scanner/scale unit"
echo "  registry  $QUORVAN_REGISTRY_FILE  (\"$scanner\" and \"$scale\", both on COM$com)"
echo "  ports     $QUORVAN_PORT_DIR"
echo "  trace     $QUORVAN_LOG_FILE"
echo
say "[unit] is tools/devsim (quorvan-devsim single-cable --pace); [pos] is tools/pos_client"
echo "  (the unit's scanner answers no statistics request on the single cable: its"
echo "  RetrieveStatistics ends with 112 after 3 s; the scale's document has fixed values)"
echo

start_simulator "$build/tools/quorvan-devsim" "$QUORVAN_PORT_DIR" $com "$demo/unit.txt" \
    single-cable unit

set +e
"$build/tools/quorvan-pos-client" --device "$scanner" --scans 4 --scale "$scale" --weights 6 \
    --weight-interval 350 --claim-timeout 1000 2>&1 | sed -u 's/^/  [pos]     /'
client=${PIPESTATUS[0]}
set -e
stop_simulator "$client"

# Is it working? The check a technician or a monitoring agent runs: each
# entry opened as an application does, claimed, enabled, checked, released.
# The scanner has the port from enabling to releasing; the scale asks for
# its status at opening too.
cat >"$demo/unit-check.txt" <<'SCRIPT'
wait-open
wait-closed
wait-open
wait-closed
wait-open
wait-closed
SCRIPT
echo
say "Is it working? quorvan-setup check --all --seconds 0"
start_simulator "$build/tools/quorvan-devsim" "$QUORVAN_PORT_DIR" $com "$demo/unit-check.txt" \
    single-cable unit
set +e
"$build/tools/quorvan-setup" check --all --seconds 0 2>&1 | sed -u 's/^/  [check]   /'
checked=${PIPESTATUS[0]}
set -e
stop_simulator "$checked"

echo
if [ "$client" -eq 0 ] && [ "$checked" -eq 0 ]; then
    say "The demo ended cleanly."
elif [ "$client" -ne 0 ]; then
    say "The client ended with exit code $client."
else
    say "The check ended with exit code $checked."
    client=$checked
fi
say "Trace file: $QUORVAN_LOG_FILE ($(wc -l <"$QUORVAN_LOG_FILE") lines); its last lines:"
tail -n 8 "$QUORVAN_LOG_FILE" | sed 's/^/  /'
exit "$client"
