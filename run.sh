#!/usr/bin/env bash
# QuorvanSO developer entry point — see README.md.
#   ./run.sh demo    build natively and run the demo (demo windows: the COM server under Wine)
#   ./run.sh test    install what is missing, build every configuration, run every test
#   ./run.sh bench   build and run the benchmarks (and the scanner's timing under Wine)
#   ./run.sh soak    build and run the soak (about ten minutes; not part of test)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

case "${1:-}" in
demo)
    scripts/deps.sh native
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target quorvan-pos-client quorvan-devsim quorvan-setup
    if [ "${2:-}" != windows ]; then
        exec tools/demo/demo.sh build/linux
    fi
    # ./run.sh demo windows: the COM server under Wine. The 32-bit build when
    # this machine runs 32-bit programs (QSO_DEMO_BITS=64 forces the 64-bit one).
    scripts/deps.sh windows
    bits=${QSO_DEMO_BITS:-}
    if [ -z "$bits" ]; then
        bits=64
        if /usr/lib/wine/wine --version >/dev/null 2>&1; then bits=32; fi
    fi
    cmake --preset mingw$bits >/dev/null
    cmake --build --preset mingw$bits --target QuorvanSO quorvan-pos-client-com
    display=()
    if [ -z "${DISPLAY:-}" ]; then display=(xvfb-run -a); fi
    exec "${display[@]}" tools/demo/demo-windows.sh "$bits" build/mingw$bits build/linux
    ;;
test)
    exec scripts/test-all.sh
    ;;
soak)
    scripts/deps.sh native
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target quorvan_soak
    # Its trace (warnings and errors) goes beside the program.
    export QUORVAN_LOG_FILE="$PWD/build/linux/soak.log"
    exec timeout 1800 build/linux/tests/soak/quorvan_soak "${@:2}"
    ;;
bench)
    scripts/deps.sh native
    cmake --preset linux >/dev/null
    cmake --build --preset linux
    scripts/run-benchmarks.sh build/linux
    echo "=== timing_pos_usb_search (goal: under 100 ms when nothing is found)"
    build/linux/bench/timing_pos_usb_search
    # The scanner's and the scale's figures of the Windows build under Wine
    # (QSO_BENCH_WINE=0 skips them).
    if [ "${QSO_BENCH_WINE:-1}" = 1 ]; then
        scripts/deps.sh windows
        cmake --preset mingw64 >/dev/null
        cmake --build --preset mingw64 --target timing_scanner timing_scale timing_pos_usb_search
        echo "=== timing_scanner.exe (64-bit Windows build under Wine: former read time-outs and current reads)"
        bench/wine-scanner-timing.sh
        echo "=== timing_scale.exe (64-bit Windows build under Wine)"
        bench/wine-scale-timing.sh
        echo "=== timing_pos_usb_search.exe (64-bit Windows build under Wine; goal: under 300 ms)"
        bench/wine-pos-usb-search.sh
    fi
    ;;
*)
    echo "usage: ./run.sh demo|test|bench|soak" >&2
    exit 2
    ;;
esac
