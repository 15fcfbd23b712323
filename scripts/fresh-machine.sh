#!/usr/bin/env bash
# Tries the checkout as a new machine would: in a pristine Debian 12 root
# (debootstrap, minimal variant), with nothing but what the project's scripts
# install, it runs
#   scripts/deps.sh all, configures every preset, builds the 64-bit DLL and
#   runs ./run.sh demo.
# Anything the scripts forget to install fails here. Needs root (debootstrap,
# chroot, mount); ./run.sh test runs it as its "fresh machine" phase.
#
# Kept under build/fresh/ between runs:
#   debian12-root.tar   the root as debootstrap made it (built once per machine)
#   apt-archives/       the packages apt downloaded inside the root (a download
#                       cache only: apt still installs just what deps.sh asks for;
#                       seeded with hard links from this machine's own apt cache)
#   fresh.log           the whole run inside the root
# The root itself is unpacked anew for every run and removed afterwards
# (QSO_FRESH_KEEP=1 keeps it for a look).
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

work=$root_dir/build/fresh
tarball=$work/debian12-root.tar
archives=$work/apt-archives
guest=$work/root
log=$work/fresh.log
limit=${QSO_FRESH_TIMEOUT:-2400}

if [ "$(id -u)" != 0 ]; then
    echo "fresh machine: needs root (debootstrap, chroot, mount)" >&2
    exit 1
fi
command -v debootstrap >/dev/null || scripts/deps.sh fresh
mkdir -p "$work" "$archives/partial"

# The same package mirror this machine's apt uses.
mirror_of() {
    sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1
}

if [ ! -f "$tarball" ]; then
    mirror=$(mirror_of)
    [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
    echo "--- building the Debian 12 root once (debootstrap from $mirror)"
    rm -rf "$guest" "$tarball.tmp"
    start=$(date +%s)
    debootstrap --variant=minbase --include=ca-certificates,git,sudo bookworm "$guest" "$mirror" \
        >"$work/debootstrap.log" 2>&1 || {
        tail -20 "$work/debootstrap.log"
        exit 1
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

# A download cache only: hard links (or copies) of the packages this machine
# has already fetched, so the root does not download them again.
if [ -d /var/cache/apt/archives ]; then
    cp -nl /var/cache/apt/archives/*.deb "$archives/" 2>/dev/null ||
        cp -n /var/cache/apt/archives/*.deb "$archives/" 2>/dev/null || true
fi

rm -rf "$guest"
mkdir -p "$guest"
tar -C "$guest" -xf "$tarball"
cp /etc/resolv.conf "$guest/etc/resolv.conf" 2>/dev/null || true

# The checkout as it stands: tracked files and new files that are not ignored
# (so a change not yet committed is tried too), never build/.
mkdir -p "$guest/src/quorvanso"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -C "$guest/src/quorvanso" -xf -

inside='set -e
cd /src/quorvanso
echo "--- scripts/deps.sh all"
scripts/deps.sh all
for preset in $(cmake --list-presets=configure | sed -n "s/^ *\"\([^\"]*\)\".*/\1/p"); do
    echo "--- configure $preset"
    cmake --preset "$preset" >/dev/null
done
echo "--- build the 64-bit DLL"
cmake --build --preset mingw64 --target QuorvanSO
echo "--- ./run.sh demo"
./run.sh demo'

# Private mounts: they vanish with this namespace whatever happens.
echo "--- in a pristine Debian 12 root: deps.sh all, every preset configured, the 64-bit DLL, ./run.sh demo"
echo "    (log: $log)"
start=$(date +%s)
rc=0
timeout --kill-after=30 "$limit" unshare --mount --propagation private bash -c '
    set -e
    guest=$1 archives=$2; shift 2
    for m in proc sys dev dev/pts dev/shm; do mount --bind "/$m" "$guest/$m"; done
    mount --bind "$archives" "$guest/var/cache/apt/archives"
    exec chroot "$guest" /usr/bin/env -i HOME=/root TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        /bin/bash -c "$1"' fresh "$guest" "$archives" "$inside" >"$log" 2>&1 || rc=$?
took=$(($(date +%s) - start))

if [ "${QSO_FRESH_KEEP:-0}" != 1 ]; then
    rm -rf "$guest"
fi
if [ $rc -ne 0 ]; then
    echo "--- FAILED after $took s (exit $rc); the end of $log:"
    tail -40 "$log"
    exit 1
fi
grep -E '^--- |^== installing' "$log" | sed 's/^/    /'
echo "--- passed in $took s"
