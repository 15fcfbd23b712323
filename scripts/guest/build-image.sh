#!/usr/bin/env bash
# Builds the test machine for 32-bit Windows programs: a small x86-64 Debian 12
# system made from Debian packages only (debootstrap, Debian's kernel and
# initramfs, wine with wine32:i386, Xvfb, socat, ctest, xwd and netpbm for the
# setup window's screenshots, python3 with jsonschema for the device check's
# JSON), as an ext4 disk image
# that scripts/guest/run.sh boots under qemu-system-x86_64. This machine's
# kernel runs no 32-bit x86 program; inside the emulated machine they run as on
# any PC.
#
#   scripts/guest/build-image.sh          build the image unless it is current
#   scripts/guest/build-image.sh --force  build it anew
#
# Kept in $QSO_GUEST_DIR (default build/guest/ of the checkout):
#   rootfs.img, vmlinuz, initrd.img  the machine (the image is never written to
#                                    once built: runs boot it with a throw-away
#                                    overlay)
#   recipe                           the hash of the files that define the
#                                    machine; a different hash rebuilds it
#   apt-archives/                    download cache (seeded from this machine's)
#   build-image.log                  the last build
# Needs root (debootstrap, chroot). The 32-bit Wine prefix is made inside the
# machine, at its first boot (scripts/guest/provision.sh), and kept in the image.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root_dir=$(cd "$here/../.." && pwd)
cd "$root_dir"

dir=${QSO_GUEST_DIR:-$root_dir/build/guest}
image=$dir/rootfs.img
size=${QSO_GUEST_IMAGE_SIZE:-8G}
log=$dir/build-image.log

# What goes into the machine. Everything comes from Debian's archive.
packages=(linux-image-amd64 kmod iproute2 procps x11-apps netpbm
          wine wine64 wine32:i386 xvfb xauth socat cmake libxml2-utils
          python3 python3-jsonschema)

# The recipe: this script, the machine's init and the provisioning step. A
# change to any of them makes the cached image stale.
recipe() {
    cat "$here/build-image.sh" "$here/init" "$here/provision.sh" | sha256sum | cut -d' ' -f1
}

current() {
    [ -f "$image" ] && [ -f "$dir/vmlinuz" ] && [ -f "$dir/initrd.img" ] &&
        [ "$(cat "$dir/recipe" 2>/dev/null)" = "$(recipe)" ]
}
force=0
[ "${1:-}" = --force ] && force=1
if [ $force = 0 ] && current; then
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "guest image: building it needs root (debootstrap, chroot)" >&2
    exit 1
fi
command -v debootstrap >/dev/null && command -v qemu-system-x86_64 >/dev/null &&
    command -v mkfs.ext4 >/dev/null || scripts/deps.sh guest

# One build at a time; whoever waited finds the image made.
mkdir -p "$dir/apt-archives/partial"
exec 9>"$dir/.build.lock"
flock 9
if [ $force = 0 ] && current; then
    exit 0
fi

rootfs=$dir/rootfs
rm -rf "$rootfs" "$image" "$image.tmp" "$dir/recipe"
start=$(date +%s)
step_start=$start
step() {  # step <text>: ends the step before (with its time) and names the next
    local now
    now=$(date +%s)
    [ -n "${step_name:-}" ] && echo "    $step_name: $((now - step_start)) s"
    step_name=$1
    step_start=$now
    echo "== $1" >>"$log"
}
echo "--- building the guest machine (log: $log)"
: >"$log"

mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

# A download cache only: packages this machine has already fetched are not
# downloaded again.
if [ -d /var/cache/apt/archives ]; then
    cp -nl /var/cache/apt/archives/*.deb "$dir/apt-archives/" 2>/dev/null ||
        cp -n /var/cache/apt/archives/*.deb "$dir/apt-archives/" 2>/dev/null || true
fi

step "debootstrap bookworm from $mirror"
debootstrap --variant=minbase --cache-dir="$dir/apt-archives" bookworm "$rootfs" "$mirror" \
    >>"$log" 2>&1 || {
    tail -20 "$log"
    exit 1
}
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$rootfs/etc/apt/sources.list.d/debian.sources"
    rm -f "$rootfs/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$rootfs/etc/resolv.conf" 2>/dev/null || true

# The initramfs only has to find an ext4 root on a virtio disk: a short module
# list keeps it small (decompressing it is slow under emulation).
mkdir -p "$rootfs/etc/initramfs-tools/conf.d"
echo "MODULES=list" >"$rootfs/etc/initramfs-tools/conf.d/qso-guest.conf"
printf '%s\n' virtio_pci virtio_blk ext4 >>"$rootfs/etc/initramfs-tools/modules"
# No documentation, manual pages or translations: nobody reads them there.
cat >"$rootfs/etc/dpkg/dpkg.cfg.d/qso-guest-nodoc" <<'EOF'
path-exclude /usr/share/doc/*
path-exclude /usr/share/man/*
path-exclude /usr/share/info/*
path-exclude /usr/share/locale/*
EOF

inside="set -e
export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q --no-install-recommends ${packages[*]}
apt-get clean
rm -rf /var/lib/apt/lists/*"
step "apt-get install ${packages[*]}"
unshare --mount --propagation private bash -c '
    set -e
    rootfs=$1 archives=$2
    for m in proc sys dev dev/pts; do mount --bind "/$m" "$rootfs/$m"; done
    mount --bind "$archives" "$rootfs/var/cache/apt/archives"
    exec chroot "$rootfs" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "$3"' \
    guest "$rootfs" "$dir/apt-archives" "$inside" >>"$log" 2>&1 || {
    tail -20 "$log"
    exit 1
}

install -m 0755 "$here/init" "$rootfs/sbin/qso-init"
install -m 0755 "$here/provision.sh" "$rootfs/sbin/qso-provision"
echo qso-guest >"$rootfs/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\tqso-guest\n' >"$rootfs/etc/hosts"
rm -f "$rootfs/etc/resolv.conf"

kernel=$(ls "$rootfs"/boot/vmlinuz-* | sort -V | tail -1)
initrd=$(ls "$rootfs"/boot/initrd.img-* | sort -V | tail -1)
cp "$kernel" "$dir/vmlinuz.tmp"
cp "$initrd" "$dir/initrd.img.tmp"
rm -f "$rootfs"/boot/vmlinuz-* "$rootfs"/boot/initrd.img-*

# An ext4 file system filled from the directory, without mounting anything.
step "mkfs.ext4 -d ($size)"
mkfs.ext4 -q -F -L qso-guest -d "$rootfs" "$image.tmp" "$size" >>"$log" 2>&1
rm -rf "$rootfs"

# First boot: the 32-bit Wine prefix, made once and kept in the image.
step "first boot: the 32-bit Wine prefix"
mv "$dir/vmlinuz.tmp" "$dir/vmlinuz"
mv "$dir/initrd.img.tmp" "$dir/initrd.img"
QSO_GUEST_IMAGE=$image.tmp "$here/run.sh" --provision >>"$log" 2>&1 || {
    echo "guest image: the first boot failed; the end of $log:" >&2
    tail -30 "$log" >&2
    exit 1
}
step done
mv "$image.tmp" "$image"
recipe >"$dir/recipe"
echo "    guest machine in $dir ($(du -h --apparent-size "$image" | cut -f1) image," \
    "$(du -h "$image" | cut -f1) used), built in $(($(date +%s) - start)) s"
