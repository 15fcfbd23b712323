#!/usr/bin/env bash
# QuorvanSO developer entry point — see README.md.
#   ./run.sh demo    build natively and run the demo (demo windows: the COM server under Wine)
#   ./run.sh test    install what is missing, build every configuration, run every test
#   ./run.sh test32  every suite of the 32-bit Windows build under 32-bit Wine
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
    # this machine runs 32-bit programs, else the 64-bit one; QSO_DEMO_BITS=32
    # or 64 chooses. The 32-bit build on a kernel that runs no 32-bit program
    # runs in the emulated machine of the 32-bit test lane (scripts/guest/;
    # QSO_LANE32_GUEST=1 takes it there in any case).
    scripts/deps.sh windows
    host32=0
    if [ "${QSO_LANE32_GUEST:-0}" != 1 ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
        host32=1
    fi
    bits=${QSO_DEMO_BITS:-}
    if [ -z "$bits" ]; then
        bits=64
        if [ $host32 = 1 ]; then bits=32; fi
    fi
    cmake --preset mingw$bits >/dev/null
    cmake --build --preset mingw$bits --target QuorvanSO quorvan-pos-client-com
    if [ "$bits" = 32 ] && [ $host32 = 0 ]; then
        scripts/deps.sh guest
        scripts/guest/build-image.sh
        echo "--- the 32-bit build runs in the emulated machine (scripts/guest/)"
        exec scripts/guest/run.sh env QSO_DEMO_WINEPREFIX=/var/lib/qso/wine32 \
            xvfb-run -a tools/demo/demo-windows.sh 32 build/mingw32 build/linux
    fi
    display=()
    if [ -z "${DISPLAY:-}" ]; then display=(xvfb-run -a); fi
    exec "${display[@]}" tools/demo/demo-windows.sh "$bits" build/mingw$bits build/linux
    ;;
test)
    exec scripts/test-all.sh
    ;;
test32)
    # Every suite of the 32-bit Windows build under 32-bit Wine (in the
    # emulated machine where this kernel runs no 32-bit program).
    exec scripts/test-32.sh all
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
    echo "usage: ./run.sh demo|test|test32|bench|soak" >&2
    exit 2
    ;;
esac
