#!/usr/bin/env bash
# Tries the checkout as a new machine would: in a pristine Debian 12 root
# (debootstrap, minimal variant), with nothing but what the project's scripts
# install, it runs
#   scripts/deps.sh all, configures every preset, builds the 64-bit DLL and
#   runs ./run.sh demo.
# Anything the scripts forget to install fails here. Needs root (debootstrap,
# chroot, mount); ./run.sh test runs it as its "fresh machine" phase.
#
# The root and the download cache are kept under build/fresh/ between runs
# (scripts/debian-root.sh); also there:
#   fresh.log           the whole run inside the root
# The root itself is unpacked anew for every run and removed afterwards
# (QSO_FRESH_KEEP=1 keeps it for a look).
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

work=$root_dir/build/fresh
guest=$work/root
log=$work/fresh.log
limit=${QSO_FRESH_TIMEOUT:-2400}

# shellcheck source=scripts/debian-root.sh
source "$root_dir/scripts/debian-root.sh"
debian_root_prepare
debian_root_unpack "$guest"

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

echo "--- in a pristine Debian 12 root: deps.sh all, every preset configured, the 64-bit DLL, ./run.sh demo"
echo "    (log: $log)"
start=$(date +%s)
rc=0
debian_root_run "$guest" "$limit" "$inside" >"$log" 2>&1 || rc=$?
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
