#!/usr/bin/env bash
# Checks the layers (scripts/check-layers.sh: includes that point the wrong
# way, operating-system headers outside platform/, COM outside com/), then
# builds every configuration and runs every test suite:
#   native g++ (linux), AddressSanitizer + UBSan (linux-asan), ThreadSanitizer
#   (linux-tsan), Windows 64-bit and 32-bit under Wine (mingw64, mingw32), a
#   short libFuzzer run of each fuzz target (fuzz), the installers built and
#   tried (packages: the Debian packages installed, used and purged in a pristine
#   Debian 12 root, the Windows installer under Wine; tests/packaging/), and the
#   checkout tried on a pristine Debian 12 root as a new machine would (fresh:
#   scripts/fresh-machine.sh).
# Every suite of the 32-bit build runs in every run: under this machine's
# 32-bit Wine beside the 64-bit suites where its kernel runs 32-bit programs;
# otherwise in an emulated machine (scripts/test-32.sh, scripts/guest/), which
# is started in the background as soon as the 32-bit build is done, works on
# one CPU while the later phases go on, and is collected at the end (its output
# is kept in build/lane32.log and printed there). QSO_LANE32_GUEST=1 takes the
# 32-bit suites to the emulated machine in any case. Under Wine, 64-bit or
# 32-bit, a suite that fails is run once more and named if it passes then; the
# summary counts the suites of each Windows build that passed.
# Every suite runs even when an earlier one failed; the exit code is non-zero
# if any build or test failed. QSO_CONFIGS limits the run to some presets,
# e.g. QSO_CONFIGS="linux mingw64" ./run.sh test.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

configs=${QSO_CONFIGS:-"linux linux-asan linux-tsan mingw64 mingw32 fuzz packages fresh"}
fuzz_seconds=${QSO_FUZZ_SECONDS:-20}
jobs=${QSO_TEST_JOBS:-2}
failed=()
summary=()
t0=$(date +%s)

phase() {  # phase <name> <command...>: runs, times and records one step
    local name=$1; shift
    local start=$(date +%s)
    echo
    echo "=================== $name"
    if "$@"; then
        summary+=("$(printf '%-28s ok      %4ss' "$name" $(( $(date +%s) - start )))")
    else
        summary+=("$(printf '%-28s FAILED  %4ss' "$name" $(( $(date +%s) - start )))")
        failed+=("$name")
    fi
}

has() { [[ " $configs " == *" $1 "* ]]; }

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }
build_targets() {  # build_targets <preset> <target...>
    local preset=$1; shift
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target "$@" >/dev/null
}

phase "layers: include check" scripts/check-layers.sh
phase "install packages" scripts/deps.sh all

for c in linux linux-asan linux-tsan; do
    if has "$c"; then
        phase "$c: build" build "$c"
        phase "$c: test" ctest --preset "$c" -j "$jobs"
    fi
done

for c in mingw64 mingw32; do
    has "$c" && phase "$c: build" build "$c"
done
# Where this kernel runs no 32-bit program (Wine's 32-bit loader does not
# start), the 32-bit suites go to the emulated machine.
lane32=0
if has mingw32; then
    if [ "${QSO_LANE32_GUEST:-0}" = 1 ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
        lane32=1
    fi
fi
# The Windows phases write one line per build: "<preset> <passed> <suites>
# [<suite that passed when run again>...]" (scripts/test-windows.sh); the
# emulated machine to a file of its own (it appends through its share while
# this machine may append to the other).
mkdir -p "$root/build"
wine_results=$root/build/wine-results
lane32_results=$root/build/lane32-results
rm -f "$wine_results" "$lane32_results"
lane32_log=$root/build/lane32.log
lane32_pid=""
if [ $lane32 = 1 ] && [[ " ${failed[*]} " == *" mingw32: build "* ]]; then
    echo "--- the 32-bit build failed: its suites do not run (counted as not run)"
elif [ $lane32 = 1 ]; then
    # What the machine needs is built here first: nothing builds while it runs
    # (a later phase builds in build/linux and build/mingw32, which it reads).
    lane32_prepare() {
        build_targets linux vigilix && scripts/deps.sh guest >/dev/null
    }
    phase "mingw32 machine: prepare" lane32_prepare
    echo "--- the 32-bit suites run in the emulated machine in the background; its output:" \
        "$lane32_log (shown at the end)"
    lane32_start=$(date +%s)
    env QSO_LANE32_GUEST=1 QSO_LANE32_BUILT=1 QSO_WINE_RESULTS="$lane32_results" \
        scripts/test-32.sh all </dev/null >"$lane32_log" 2>&1 &
    lane32_pid=$!
    # A run stopped early stops the machine too (scripts/guest/run.sh stops
    # its qemu on TERM); once waited for, the pid is not used again.
    trap '[ -n "$lane32_pid" ] && kill "$lane32_pid" 2>/dev/null' EXIT
fi
windows=()
has mingw64 && windows+=(mingw64)
has mingw32 && [ $lane32 = 0 ] && windows+=(mingw32)
if [ ${#windows[@]} -ne 0 ]; then
    phase "windows: test under wine" env QSO_WINE_RESULTS="$wine_results" \
        xvfb-run -a scripts/test-windows.sh "${windows[@]}"
fi

if has fuzz; then
    phase "fuzz: build" build fuzz
    phase "fuzz: run ${fuzz_seconds}s each" scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds"
fi

# The installers, from the linux, mingw32 and mingw64 builds (each phase builds
# what it needs of them when their own phases did not run).
if has packages; then
    debian_package() {
        build_targets linux all &&
            tests/packaging/debian_package_test.sh build/linux build/packages/debian
    }
    windows_installer() {
        build_targets linux quorvan-devsim &&
            build_targets mingw32 QuorvanSO ScannerSetup quorvan-setup quorvan-pos-client-com &&
            build_targets mingw64 QuorvanSO ScannerSetup quorvan-setup quorvan-pos-client-com &&
            packaging/windows/build-installer.sh build/mingw32 build/mingw64 build/packages/windows &&
            xvfb-run -a tests/packaging/windows_installer_test.sh build/mingw32 build/mingw64 \
                build/linux build/packages/windows
    }
    phase "packages: debian" debian_package
    phase "packages: windows installer" windows_installer
fi

# Last, so that a missing install step shows here even when this machine has
# the package from earlier work.
has fresh && phase "fresh machine" scripts/fresh-machine.sh

if [ -n "$lane32_pid" ]; then
    lane32_collect() {
        local rc=0
        echo "--- waiting for the emulated machine (started $(($(date +%s) - lane32_start)) s ago)"
        wait "$lane32_pid" || rc=$?
        lane32_pid=""
        lane32_took=$(($(date +%s) - lane32_start))
        echo "--- its output ($lane32_log):"
        cat "$lane32_log"
        echo "--- the emulated machine took $lane32_took s in all, exit $rc"
        return $rc
    }
    # The phase's time is the wait at the end; the machine's own time is
    # summed up below it.
    lane32_took=""
    phase "mingw32 machine: wait" lane32_collect
    summary+=("$(printf '%-28s         %4ss  (in the background)' "mingw32 machine: ran" \
        "${lane32_took:-?}")")
fi

echo
echo "=================== summary"
printf '%s\n' "${summary[@]}"
# The Windows suites, counted by their build: passed of all.
for c in mingw64 mingw32; do
    has "$c" || continue
    line=$(cat "$wine_results" "$lane32_results" 2>/dev/null | grep "^$c " | tail -n 1)
    if [ -z "$line" ]; then
        echo "$c suites: NOT COUNTED (no result: the phase did not finish)"
        failed+=("$c suites")
        continue
    fi
    read -r _ passed total again <<<"$line"
    echo "$c suites: $passed of $total passed${again:+ (passed when run again: $again)}"
    [ "$passed" = "$total" ] || failed+=("$c suites")
done
echo "total: $(( $(date +%s) - t0 ))s"
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all passed"
