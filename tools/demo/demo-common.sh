# Shared by the demo scripts (sourced): bold headings on a terminal, the
# configuration an administrator would write for the demo's unit and what the
# unit does.

bold="" plain=""
if [ -t 1 ]; then
    bold=$(tput bold 2>/dev/null || true)
    plain=$(tput sgr0 2>/dev/null || true)
fi
say() { echo "${bold}$*${plain}"; }

# write_unit_entries <quorvan-setup> <file> <scanner name> <scale name> <COM
# number>: the device entries of a single-cable scanner/scale unit (its
# scanner and its scale on the one port) and the service settings.
write_unit_entries() {
    rm -f "$2"
    QUORVAN_REGISTRY_FILE=$2 "$1" entry Scanner "$3" --progid Quorvan.Opos.Scanner \
        Model=Talvex/7400 "Scanner Version=0" "Serial Port=$5"
    QUORVAN_REGISTRY_FILE=$2 "$1" entry Scale "$4" --progid Belvarin.OPOS.Scale \
        "Scale Version=0" "Serial Port=$5" WeightUnit=0 Display=0
    QUORVAN_REGISTRY_FILE=$2 "$1" service LogVerbosity=4 ZeroWeightReject=0
}

# write_unit_script <file>: what the demo's unit does (a quorvan-devsim
# script): wait for the driver to open the port, read four bar codes at the
# pace of a 9600-baud line while things of other weights are put on the
# scale, and stay until the driver has closed the port.
write_unit_script() {
    cat >"$1" <<'SCRIPT'
wait-open
wait 800
scan 012345678905 upca
weight 1500
wait 500
scan 4006381333931 ean13
weight 2750
wait 500
scan QUORVAN-39 code39
weight 815
wait 500
scan 96385074 ean8
wait-closed
show
SCRIPT
}

# start_simulator <devsim program> <port dir> <COM number> <script> [<kind>
# [<prefix>]]: runs the simulated device (by default the serial scanner;
# "single-cable" is the scanner/scale unit) in the background, its lines
# prefixed "[<prefix>]" ("[scanner]" by default), sets $simulator, and returns
# once its port link exists.
start_simulator() {
    "$1" "${5:-serial}" --com "$3" --port-dir "$2" --pace --script "$4" \
        > >(sed -u "s/^/  [${6:-scanner}] /") 2>&1 &
    simulator=$!
    trap 'kill $simulator 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -L "$2/COM$3" ] && break
        sleep 0.05
    done
}

# stop_simulator <client exit code>: after a clean session the simulator ends
# by itself once the client has closed the port (given 5 s); otherwise, or
# after that, it is stopped.
stop_simulator() {
    for _ in $(seq 50); do
        [ "$1" -eq 0 ] && kill -0 "$simulator" 2>/dev/null || break
        sleep 0.1
    done
    kill "$simulator" 2>/dev/null || true
    wait "$simulator" 2>/dev/null || true
    trap - EXIT
}
