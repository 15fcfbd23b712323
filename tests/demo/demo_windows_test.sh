#!/usr/bin/env bash
# The Windows demo (tools/demo/demo-windows.sh) run whole, and what a person
# watching it must see: the client's session with the unit's scanner AND its
# scale, every scan and weight arriving, and the client's lines as they
# happen, between the unit's, not all at the client's end.
#   tests/demo/demo_windows_test.sh <32|64> <Windows build dir> <native build dir>
# The native build gives the simulator and the setup tool; without them the
# test is skipped (exit 77). Needs a display, as the demo does.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bits=$1 windows=$2 native=$3
for tool in quorvan-devsim quorvan-setup; do
    if [ ! -x "$native/tools/$tool" ]; then
        echo "SKIPPED: no $native/tools/$tool (build the linux preset first)"
        exit 77
    fi
done

# The demo's own prefix is made first, outside the demo's time limit: making
# one takes minutes in the emulated machine of the 32-bit lane, and that is
# not what this test measures.
demo_dir=$windows/demo-windows
if [ ! -f "$demo_dir/wineprefix/system.reg" ]; then
    arch=win64
    [ "$bits" = 32 ] && arch=win32
    mkdir -p "$demo_dir"
    WINEARCH=$arch WINEPREFIX=$demo_dir/wineprefix "$root/scripts/wine-prefix" up >/dev/null &&
        WINEPREFIX=$demo_dir/wineprefix "$root/scripts/wine-prefix" down ||
        { echo "FAILED  no Wine prefix for the demo in $demo_dir"; exit 1; }
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
QSO_DEMO_DIR=$demo_dir timeout 240 "$root/tools/demo/demo-windows.sh" "$bits" "$windows" "$native" \
    >"$output" 2>&1
demo=$?
cat "$output"

failures=0
check() {  # check <what> <command...>
    local what=$1
    shift
    if "$@"; then
        echo "ok      $what"
    else
        echo "FAILED  $what"
        failures=$((failures + 1))
    fi
}
# line_of <extended regex>: the number of the first output line that matches
# it (0 when none does).
line_of() {
    local n
    n=$(grep -n -m 1 -E "$1" "$output" | cut -d: -f1)
    echo "${n:-0}"
}
count_of() { grep -c -E "$1" "$output"; }

pos='^  \[pos\]     '
echo
check "the demo ended with exit code 0 (got $demo)" [ $demo = 0 ]
check "the scanner opened" grep -qE "${pos}OpenService +0 " "$output"
check "the scale opened" grep -qE "${pos}scale: OpenService +0 " "$output"
for label in 012345678905 4006381333931 QUORVAN-39 96385074; do
    check "scan $label arrived" grep -qE "${pos}scan [0-9]+ .*label \"$label\"" "$output"
done
check "three weights read synchronously" \
    [ "$(count_of "${pos}weight [0-9]+ +[0-9]+\.[0-9]{3} lb +\(synchronous\)")" = 3 ]
check "three weights read asynchronously" \
    [ "$(count_of "${pos}weight [0-9]+ +[0-9]+\.[0-9]{3} lb +\(asynchronous, SOData\)")" = 3 ]
check "the unit answered the scale's weight requests" \
    [ "$(count_of '^  \[unit\] .* -- scale: weight request')" -ge 6 ]
# The client writes "4 scans received" before it releases the devices, seconds
# before the unit sees the port closed (the scanner's statistics request waits
# 3 s in between): a client whose lines are held back until it ends shows
# them after.
received=$(line_of "${pos}4 scans received")
port_closed=$(line_of '^  \[[a-z]+\] .* -- the driver closed the port')
check "the client's lines come as they happen (\"4 scans received\" on line $received, the unit's port closed on line $port_closed)" \
    test "$received" -gt 0 -a "$port_closed" -gt "$received"

echo
if [ $failures -ne 0 ]; then
    echo "$failures check(s) FAILED"
    exit 1
fi
echo "all checks passed"
