# Shared by the demo scripts (sourced): bold headings on a terminal, and the
# configuration an administrator would write for the demo's devices.

bold="" plain=""
if [ -t 1 ]; then
    bold=$(tput bold 2>/dev/null || true)
    plain=$(tput sgr0 2>/dev/null || true)
fi
say() { echo "${bold}$*${plain}"; }

# write_device_entry <quorvan-setup> <file> <device name> <COM number>: the
# scanner entry as the setup tool writes it, and the trace verbosity, in a
# REGEDIT4 file (the registry file of the Linux library, and what regedit
# imports on Windows).
write_device_entry() {
    rm -f "$2"
    QUORVAN_REGISTRY_FILE=$2 "$1" add "$3" --port "$4" >/dev/null
    QUORVAN_REGISTRY_FILE=$2 "$1" service LogVerbosity=4
}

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
