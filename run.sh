#!/usr/bin/env bash
# QuorvanSO developer entry point — see README.md.
#   ./run.sh demo    build natively and run the demo
#   ./run.sh test    install what is missing, build every configuration, run every test
#   ./run.sh bench   build and run the benchmarks (and the scanner's timing under Wine)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

case "${1:-}" in
demo)
    scripts/deps.sh native
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target quorvan-pos-client quorvan-devsim
    exec tools/demo/demo.sh build/linux
    ;;
test)
    exec scripts/test-all.sh
    ;;
bench)
    scripts/deps.sh native
    cmake --preset linux >/dev/null
    cmake --build --preset linux
    scripts/run-benchmarks.sh build/linux
    # The scanner's figures of the Windows build under Wine (QSO_BENCH_WINE=0 skips them).
    if [ "${QSO_BENCH_WINE:-1}" = 1 ]; then
        scripts/deps.sh windows
        cmake --preset mingw64 >/dev/null
        cmake --build --preset mingw64 --target timing_scanner
        echo "=== timing_scanner.exe (64-bit Windows build under Wine)"
        bench/wine-scanner-timing.sh
    fi
    ;;
*)
    echo "usage: ./run.sh demo|test|bench" >&2
    exit 2
    ;;
esac
