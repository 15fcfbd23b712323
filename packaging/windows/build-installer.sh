#!/usr/bin/env bash
# Makes the Windows installers from the 32-bit and the 64-bit build:
#   build-installer.sh <32-bit build> <64-bit build> <output dir> [options]
# Each build's default install components (runtime: QuorvanSO.dll; setup:
# ScannerSetup.exe with its icon, quorvan-setup.exe) are installed, stripped,
# into <output dir>/stage/x86 and x64; makensis then writes into <output dir>
#   QuorvanSO-<version>-setup.exe      32-bit: every Windows (the one to ship)
#   QuorvanSO-<version>-setup-x64.exe  the same installer for 64-bit Windows only
# <version> is the builds' project(VERSION). Options (for tests):
#   --version V      label the installers V instead (an "earlier" version)
#   --only x86|x64   make one of the two
#   --suffix S       add S to the file names
#   --script FILE    make it from that installer script instead
#   -DNAME[=VALUE]   passed to makensis (e.g. -DTEST_NOT_ADMIN)
# Prints the path and size of each installer.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build32=$(cd "$1" && pwd)
build64=$(cd "$2" && pwd)
mkdir -p "$3"
out=$(cd "$3" && pwd)
shift 3

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build64/CMakeCache.txt")
version32=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build32/CMakeCache.txt")
if [ -z "$version" ] || [ "$version" != "$version32" ]; then
    echo "build-installer: the two builds disagree on the version ('$version32', '$version')" >&2
    exit 1
fi
only="x86 x64"
suffix=""
script=$here/QuorvanSO.nsi
defines=()
while [ $# -gt 0 ]; do
    case "$1" in
    --version) version=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --suffix) suffix=$2; shift 2 ;;
    --script) script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    -D*) defines+=("$1"); shift ;;
    *) echo "build-installer: unknown option $1" >&2; exit 2 ;;
    esac
done

stage=$out/stage
rm -rf "$stage"
for pair in "x86:$build32" "x64:$build64"; do
    cmake --install "${pair#*:}" --prefix "$stage/${pair%%:*}" --strip >/dev/null
done
for file in QuorvanSO.dll ScannerSetup.exe ScannerSetup.ico quorvan-setup.exe; do
    for bits in x86 x64; do
        [ -f "$stage/$bits/$file" ] || { echo "build-installer: $bits/$file was not installed" >&2; exit 1; }
    done
done

for target in $only; do
    name=QuorvanSO-$version-setup$suffix.exe
    args=()
    if [ "$target" = x64 ]; then
        name=QuorvanSO-$version-setup-x64$suffix.exe
        args+=(-DTARGET_AMD64)
    fi
    # -WX: a warning fails the build; -V2: warnings and errors only.
    makensis -V2 -WX -DVERSION="$version" -DSTAGE32="$stage/x86" -DSTAGE64="$stage/x64" \
        -DOUTFILE="$out/$name" "${args[@]}" "${defines[@]}" "$script" >"$out/$name.log"
    printf '%s\t%s\n' "$out/$name" "$(stat -c %s "$out/$name")"
done
