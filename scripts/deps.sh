#!/usr/bin/env bash
# Installs the Debian 12 packages a build needs, only those that are missing.
#   scripts/deps.sh native   compilers, CMake, Ninja, googletest, benchmark, spdlog, xmllint,
#                            Qt 6 Widgets (the setup tool's Linux window), and Xvfb, xwd and
#                            netpbm for its tests (a real X display and its screenshots),
#                            python3-jsonschema (the device check's JSON against its schema)
#   scripts/deps.sh windows  MinGW-w64, Wine (64- and 32-bit) with its IDL files, Xvfb, socat
#   scripts/deps.sh fuzz     clang with libFuzzer
#   scripts/deps.sh fresh    debootstrap, for the fresh-machine phase of ./run.sh test
#   scripts/deps.sh package  NSIS (the Windows installer), dpkg-dev (dpkg-shlibdeps for the
#                            Debian package's dependencies) and lintian
#   scripts/deps.sh guest    qemu and debootstrap, for the emulated machine that runs the
#                            32-bit Windows programs where this kernel cannot (scripts/guest/)
#   scripts/deps.sh all      all of the above
set -euo pipefail

native=(g++ ccache cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
        libspdlog-dev libfmt-dev libxml2-utils util-linux procps qt6-base-dev xvfb xauth x11-apps
        netpbm python3-jsonschema)
windows=(mingw-w64 mingw-w64-tools g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
         wine wine64 libwine-dev xvfb xauth socat)
windows_i386=(wine32:i386)
fuzz=(clang libclang-rt-14-dev)
fresh=(debootstrap)
package=(nsis dpkg-dev lintian)
guest=(qemu-system-x86 seabios debootstrap e2fsprogs)

want=()
case "${1:-all}" in
native) want=("${native[@]}") ;;
windows) want=("${windows[@]}" "${windows_i386[@]}") ;;
fuzz) want=("${fuzz[@]}") ;;
fresh) want=("${fresh[@]}") ;;
package) want=("${package[@]}") ;;
guest) want=("${guest[@]}") ;;
all) want=("${native[@]}" "${windows[@]}" "${windows_i386[@]}" "${fuzz[@]}" "${fresh[@]}"
           "${package[@]}" "${guest[@]}") ;;
*) echo "usage: deps.sh native|windows|fuzz|fresh|package|guest|all" >&2; exit 2 ;;
esac

missing=()
for pkg in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "== installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" != 0 ]; then
    sudo="sudo"
fi
for pkg in "${missing[@]}"; do
    if [[ $pkg == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
done
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
