# A pristine Debian 12 root to try things in as on a new machine (sourced by
# scripts/fresh-machine.sh and tests/packaging/debian_package_test.sh). Needs
# root (debootstrap, chroot, mount). Kept under build/fresh/ between runs:
#   debian12-root.tar   the root as debootstrap made it (built once per machine)
#   apt-archives/       the packages apt downloaded inside the root (a download
#                       cache only: apt still installs just what it is asked
#                       for; seeded with hard links from this machine's apt cache)
# Each user unpacks the root anew into a folder of its own and removes it after.

debian_root_work=${debian_root_work:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/fresh}

# debian_root_prepare: checks for root, builds the cached root once and seeds
# the download cache.
debian_root_prepare() {
    local tarball=$debian_root_work/debian12-root.tar archives=$debian_root_work/apt-archives
    if [ "$(id -u)" != 0 ]; then
        echo "needs root (debootstrap, chroot, mount)" >&2
        return 1
    fi
    mkdir -p "$debian_root_work" "$archives/partial"
    if [ ! -f "$tarball" ]; then
        command -v debootstrap >/dev/null || "$(dirname "${BASH_SOURCE[0]}")/deps.sh" fresh
        local guest=$debian_root_work/debootstrap-root mirror start
        # The same package mirror this machine's apt uses.
        mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
        [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
        echo "--- building the Debian 12 root once (debootstrap from $mirror)"
        rm -rf "$guest" "$tarball.tmp"
        start=$(date +%s)
        debootstrap --variant=minbase --include=ca-certificates,git,sudo bookworm "$guest" "$mirror" \
            >"$debian_root_work/debootstrap.log" 2>&1 || {
            tail -20 "$debian_root_work/debootstrap.log"
            return 1
        }
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            cp /etc/apt/sources.list.d/debian.sources "$guest/etc/apt/sources.list.d/debian.sources"
            rm -f "$guest/etc/apt/sources.list"
        fi
        rm -rf "$guest/var/cache/apt/archives/"*.deb
        tar -C "$guest" -cf "$tarball.tmp" .
        mv "$tarball.tmp" "$tarball"
        rm -rf "$guest"
        echo "    root cached in $tarball ($(du -h "$tarball" | cut -f1), $(($(date +%s) - start)) s)"
    fi
    # Hard links (or copies) of the packages this machine has already fetched.
    if [ -d /var/cache/apt/archives ]; then
        cp -nl /var/cache/apt/archives/*.deb "$archives/" 2>/dev/null ||
            cp -n /var/cache/apt/archives/*.deb "$archives/" 2>/dev/null || true
    fi
}

# debian_root_unpack <folder>: a fresh copy of the cached root in <folder>.
debian_root_unpack() {
    rm -rf "$1"
    mkdir -p "$1"
    tar -C "$1" -xf "$debian_root_work/debian12-root.tar"
    cp /etc/resolv.conf "$1/etc/resolv.conf" 2>/dev/null || true
}

# debian_root_run <folder> <seconds> <script>: runs the bash script as root
# inside the root, with /proc, /sys, /dev and the download cache mounted
# privately (the mounts vanish with the namespace whatever happens), a clean
# environment, and a time limit.
debian_root_run() {
    timeout --kill-after=30 "$2" unshare --mount --propagation private bash -c '
        set -e
        guest=$1 archives=$2; shift 2
        for m in proc sys dev dev/pts dev/shm; do mount --bind "/$m" "$guest/$m"; done
        mount --bind "$archives" "$guest/var/cache/apt/archives"
        exec chroot "$guest" /usr/bin/env -i HOME=/root TERM=dumb \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
            /bin/bash -c "$1"' debian-root "$1" "$debian_root_work/apt-archives" "$3"
}
