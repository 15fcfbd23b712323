#!/usr/bin/env bash
# Runs every benchmark of a native build: run-benchmarks.sh <build dir> [benchmark args]
set -euo pipefail
build=$1; shift
for bench in "$build"/bench/bench_*; do
    [ -x "$bench" ] || continue
    echo "=== $(basename "$bench")"
    "$bench" --benchmark_min_time=0.5 "$@"
done
