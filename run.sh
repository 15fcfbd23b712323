#!/usr/bin/env bash
# QuorvanSO developer entry point — see README.md.
#   ./run.sh demo    build natively and run the demo
#   ./run.sh test    install what is missing, build every configuration, run every test
#   ./run.sh bench   build and run the benchmarks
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
    exec scripts/run-benchmarks.sh build/linux
    ;;
*)
    echo "usage: ./run.sh demo|test|bench" >&2
    exit 2
    ;;
esac
