#!/usr/bin/env bash
# Checks the layers (scripts/check-layers.sh: includes that point the wrong
# way, operating-system headers outside platform/, COM outside com/), then
# builds every configuration and runs every test suite:
#   native g++ (linux), AddressSanitizer + UBSan (linux-asan), ThreadSanitizer
#   (linux-tsan), Windows 64-bit and 32-bit under Wine (mingw64, mingw32; the
#   32-bit suites in an emulated machine where this kernel runs no 32-bit program), a
#   short libFuzzer run of each fuzz target (fuzz), the installers built and
#   tried (packages: the Debian packages installed, used and purged in a pristine
#   Debian 12 root, the Windows installer under Wine; tests/packaging/), and the
#   checkout tried on a pristine Debian 12 root as a new machine would (fresh:
#   scripts/fresh-machine.sh).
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
# start), the 32-bit build's COM suites (registration, object, boundary, and the
# Control Object end to end with a scan from the simulator) run in an emulated
# machine (scripts/test-32.sh) as a phase of their own; QSO_LANE32_GUEST=1 sends
# them there in any case. About 3 minutes, plus about 4 to build the machine
# when build/guest/ holds none (every run of a clean clone). Every other 32-bit
# suite (about 8.5 minutes more) runs under ./run.sh test32, or here with
# QSO_LANE32_SCOPE=all.
lane32=0
if has mingw32; then
    if [ "${QSO_LANE32_GUEST:-0}" = 1 ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
        lane32=1
    fi
fi
windows=()
has mingw64 && windows+=(mingw64)
has mingw32 && [ $lane32 = 0 ] && windows+=(mingw32)
if [ ${#windows[@]} -ne 0 ]; then
    phase "windows: test under wine" xvfb-run -a scripts/test-windows.sh "${windows[@]}"
fi
if [ $lane32 = 1 ]; then
    phase "mingw32: emulated machine" env QSO_LANE32_GUEST=1 scripts/test-32.sh "${QSO_LANE32_SCOPE:-ci}"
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

echo
echo "=================== summary"
printf '%s\n' "${summary[@]}"
echo "total: $(( $(date +%s) - t0 ))s"
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all passed"
