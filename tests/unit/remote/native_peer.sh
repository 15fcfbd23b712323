#!/usr/bin/env bash
# Starts or stops a native Vigilix simulator that the socket tests drive
# through its control port (ctest fixture; runs natively, never under Wine).
#   native_peer.sh start STATE_DIR SOURCE_DIR [PROGRAM]
#   native_peer.sh stop  STATE_DIR
# PROGRAM defaults to the native build's simulator (build/linux/tools/vigilix),
# which is built first if it is missing. The control port is written to
# STATE_DIR/control-port, the process id to STATE_DIR/pid, its output to
# STATE_DIR/vigilix.out.
set -euo pipefail
action=$1
state=$2

case "$action" in
start)
    source_dir=$3
    program=${4:-}
    if [ -z "$program" ]; then
        program="$source_dir/build/linux/tools/vigilix"
        if [ ! -x "$program" ]; then
            echo "building the native simulator: $program"
            (cd "$source_dir" && cmake --preset linux >/dev/null &&
                cmake --build --preset linux --target vigilix)
        fi
    fi
    bash "$0" stop "$state"
    mkdir -p "$state"
    rm -f "$state/control-port"
    # Detached, with its output away from ctest's pipes, so that ctest does
    # not wait for it to end.
    setsid "$program" --control 0 --control-port-file "$state/control-port" \
        </dev/null >"$state/vigilix.out" 2>&1 &
    echo $! >"$state/pid"
    for _ in $(seq 1 200); do
        if [ -s "$state/control-port" ]; then
            echo "native simulator $(cat "$state/pid") on control port $(cat "$state/control-port")"
            exit 0
        fi
        if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then
            break
        fi
        sleep 0.05
    done
    echo "the native simulator did not start:" >&2
    cat "$state/vigilix.out" >&2 || true
    exit 1
    ;;
stop)
    if [ -f "$state/pid" ]; then
        pid=$(cat "$state/pid")
        kill "$pid" 2>/dev/null || true
        rm -f "$state/pid"
    fi
    ;;
*)
    echo "usage: native_peer.sh start|stop STATE_DIR ..." >&2
    exit 2
    ;;
esac
