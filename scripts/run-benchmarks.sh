#!/usr/bin/env bash
# Runs every benchmark of a native build: run-benchmarks.sh <build dir> [benchmark args]
# (the Google Benchmark programs, then the scanner's timing program, whose
# Windows build ./run.sh bench runs under Wine next).
set -euo pipefail
build=$1; shift
for bench in "$build"/bench/bench_*; do
    [ -x "$bench" ] || continue
    echo "=== $(basename "$bench")"
    "$bench" --benchmark_min_time=0.5 "$@"
done
if [ -x "$build/bench/timing_scanner" ]; then
    echo "=== timing_scanner (Linux build)"
    "$build/bench/timing_scanner"
fi
