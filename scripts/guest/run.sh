#!/usr/bin/env bash
# Boots the test machine (scripts/guest/build-image.sh) and runs one command in
# it, with this checkout shared in at the same path as here:
#   scripts/guest/run.sh <command> [args...]
# The command runs as root in the checkout's root directory; its output comes
# to this script's stdout, and its exit code is this script's (125 when the
# machine could not run it, 124 when it ran out of time). The machine's disk is
# never changed: every boot writes to a throw-away overlay, and what a command
# wants to keep it writes into the checkout (e.g. build/).
#
# Settings:
#   QSO_GUEST_ACCEL    tcg (default: software emulation) or kvm
#   QSO_GUEST_CPUS     virtual CPUs (default 1: on a machine of two shared cores
#                      one ran the COM suites in 163 s, two in 338 s)
#   QSO_GUEST_MEMORY   memory in MiB (default 3072)
#   QSO_GUEST_TIMEOUT  seconds before the machine is stopped (default 3600)
#   QSO_GUEST_DIR      where the image is kept (default build/guest)
#   QSO_GUEST_ENV      names of environment variables handed to the command
# Every variable whose name starts with QSO_ is handed in too.
# build-image.sh boots a new image once with --provision (and the image in
# QSO_GUEST_IMAGE): no command, no share, the image itself written.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root_dir=$(cd "$here/../.." && pwd -P)

dir=${QSO_GUEST_DIR:-$root_dir/build/guest}
image=${QSO_GUEST_IMAGE:-$dir/rootfs.img}
cpus=${QSO_GUEST_CPUS:-1}
memory=${QSO_GUEST_MEMORY:-3072}
limit=${QSO_GUEST_TIMEOUT:-3600}

provision=0
if [ "${1:-}" = --provision ]; then
    provision=1
    shift
elif [ $# -eq 0 ]; then
    echo "usage: scripts/guest/run.sh <command> [args...]" >&2
    exit 2
fi

for f in "$image" "$dir/vmlinuz" "$dir/initrd.img"; do
    [ -f "$f" ] || { echo "guest: $f is missing (scripts/guest/build-image.sh)" >&2; exit 125; }
done

# TCG by default: these machines have a /dev/kvm that accepts a virtual
# machine, but the guest never gets past its kernel's decompression there.
# Under TCG the CPU model is "max" without SMAP: QEMU 7.2 checks the stack
# accesses of an IRET from user mode as if the kernel made them, so with SMAP
# on, 32-bit Wine (whose system calls return through IRET) dies of a page fault
# in its first instruction of that kind.
accel=${QSO_GUEST_ACCEL:-tcg}
case "$accel" in
kvm) accel_args=(-accel kvm -cpu host) ;;
tcg) accel_args=(-accel tcg,thread=multi,tb-size=512 -cpu max,-smap) ;;
*) echo "guest: QSO_GUEST_ACCEL must be tcg or kvm" >&2; exit 2 ;;
esac

# The kernel stays quiet on the console (the machine's first serial port);
# panic=1 with -no-reboot turns a crash into qemu ending. The first boot
# (--provision) writes to the image; every other boot writes to a throw-away
# overlay (snapshot=on).
append="root=/dev/vda rw rootfstype=ext4 init=/sbin/qso-init console=ttyS0 quiet loglevel=3"
append+=" panic=1 tsc=reliable mitigations=off"
drive="file=$image,format=raw,if=virtio,cache=unsafe"
share=()
job=""
if [ $provision = 1 ]; then
    append+=" qso.provision=1"
else
    # The path travels on the kernel command line, which splits at blanks.
    if [[ $root_dir =~ [[:space:]] ]]; then
        echo "guest: the checkout's path must not contain blanks: $root_dir" >&2
        exit 2
    fi
    drive+=",snapshot=on"
    job=$root_dir/build/guest-jobs/$$
    rm -rf "$job"
    mkdir -p "$job"
    {
        echo "# written by scripts/guest/run.sh"
        for name in $(compgen -e); do
            if [[ $name == QSO_* ]] || [[ " ${QSO_GUEST_ENV:-} " == *" $name "* ]]; then
                printf 'export %s=%q\n' "$name" "${!name}"
            fi
        done
        printf '%q ' "$@"
        echo
    } >"$job/command"
    share=(-virtfs "local,path=$root_dir,mount_tag=checkout,security_model=none,multidevs=remap")
    append+=" qso.share=$root_dir qso.job=$job"
fi
# The console goes to a file (the exit code is read from it once qemu has
# ended) and is shown from there as it grows.
console=$(mktemp)
qemu_pid=""
viewer_pid=""
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
    rm -f "$console"
    [ -n "$job" ] && rm -rf "$job"
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "guest: booting ($accel, $cpus CPUs, $memory MiB)" >&2
boot_start=$(date +%s)
timeout --kill-after=20 "$limit" qemu-system-x86_64 \
    "${accel_args[@]}" -smp "$cpus" -m "$memory" -machine q35 \
    -nodefaults -no-user-config -display none -monitor none -no-reboot \
    -serial "file:$console" \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" -append "$append" \
    -drive "$drive" "${share[@]}" -nic none \
    </dev/null &
qemu_pid=$!
tail -n +1 -f --pid="$qemu_pid" "$console" &
viewer_pid=$!
qemu_rc=0
wait "$qemu_pid" || qemu_rc=$?
qemu_pid=""
wait "$viewer_pid" || true
viewer_pid=""
took=$(($(date +%s) - boot_start))

rc=$(sed -n 's/^qso-guest: exit \([0-9]*\)\r*$/\1/p' "$console" | tail -1)
if [ -z "$rc" ]; then
    if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
        echo "guest: stopped after $limit s (QSO_GUEST_TIMEOUT)" >&2
        exit 124
    fi
    echo "guest: the machine ended without the command's exit code (qemu exit $qemu_rc)" >&2
    exit 125
fi
echo "guest: powered off after $took s, exit $rc" >&2
exit "$rc"
