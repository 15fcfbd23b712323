#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while, starting from its
# seed corpus: run-fuzzers.sh <build dir> <seconds per target>
set -euo pipefail
build=$1
seconds=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
status=0
for target in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    if [ -d "$root/tests/fuzz/corpus/$name" ]; then
        cp "$root/tests/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    fi
    echo "--- $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" 2>&1 | tail -n 12; then
        status=1
    fi
    rm -rf "$corpus"
done
exit $status
