#!/usr/bin/env bash
# The Debian packages, built, checked and installed, used and removed for real
# in a pristine Debian 12 root (scripts/debian-root.sh), so the computed
# dependencies are proven on a machine that has nothing else:
#   debian_package_test.sh <native build> <package dir>
#
#   1. CPack builds the packages from the build into <package dir>; lintian
#      reports no error on any of them; every package of ours that one depends
#      on is one of the set; the setup window's package declares Qt;
#   2. in the root, after the tools an outside project needs (cmake, g++), a
#      snapshot of every file; `apt-get install ./quorvanso_*.deb` with the
#      other packages of the set (-dev, -tools, -scanner-setup) installs the
#      dependencies apt computes from them; the setup window finds its libraries;
#   3. what the main package set up: the group quorvan, /etc/quorvan with the
#      service-wide defaults, the port directory, the trace folder, the udev and
#      logrotate rules;
#   4. an outside CMake project builds against the installed package
#      (find_package(QuorvanSO)) and runs;
#   5. quorvan-setup writes a scanner entry into /etc/quorvan/registry.reg, the
#      simulated scanner is on its port, and the sample client, run by a user
#      who joined the group quorvan (adduser, as the README says), opens the
#      entry and receives a scan; the trace file is written into /var/log/quorvan;
#      a second member is refused the claim (102) while the first holds it,
#      whatever a user outside the group planted at the old per-user places;
#      the member adds and removes an entry and writes a service-wide setting;
#      a POS-USB scanner (the simulator on a port of /etc/quorvan/ports that
#      sysfs shows as USB) opened by the member stores the port its search
#      found; the setup window, run by the member under Xvfb and driven with
#      xdotool, adds an entry without asking for pkexec;
#   6. the same set under a later version number installs over it as an
#      upgrade: the entry and the service-wide setting written in step 5, the
#      group and its member, the permissions and the trace file all stay;
#      links the member plants in /etc/quorvan and /var/log/quorvan (to
#      /etc/shadow and others) change nothing outside the package when the
#      package is configured again and logrotate runs;
#   7. apt-get remove leaves the configuration (conffile) and nothing else;
#      apt-get purge (and autoremove of what apt installed for our packages)
#      leaves nothing of ours: the same files as before, no group quorvan.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
guest=$out/root
limit=${QSO_PACKAGE_TEST_TIMEOUT:-900}

# shellcheck source=scripts/debian-root.sh
source "$root/scripts/debian-root.sh"

echo "--- cpack"
rm -f "$out"/*.deb
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
    tail -30 "$out/cpack.log"
    exit 1
}
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
main_deb=quorvanso_${version}_amd64.deb
[ -f "$out/$main_deb" ] || { echo "no $main_deb in $out"; ls "$out"; exit 1; }
for deb in "$out"/*.deb; do
    printf '    %-48s %8s bytes\n' "$(basename "$deb")" "$(stat -c %s "$deb")"
done

echo "--- lintian"
# One run for all of them (lintian's start is most of its cost); its lines
# name the package: "E: quorvanso: <tag> ...".
report=$(lintian --tag-display-limit 0 "$out"/*.deb 2>&1 || true)
lintian_failed=0
for deb in "$out"/*.deb; do
    package=$(dpkg-deb -f "$deb" Package)
    errors=$(grep -c "^E: $package[: ]" <<<"$report" || true)
    warnings=$(grep -c "^W: $package[: ]" <<<"$report" || true)
    echo "    $(basename "$deb"): $errors error(s), $warnings warning(s)"
done
if grep -q '^E: ' <<<"$report"; then
    grep '^E: ' <<<"$report" | sed 's/^/        /'
    lintian_failed=1
fi
[ $lintian_failed = 0 ] || { echo "lintian reported errors"; exit 1; }
if compgen -G "$out/quorvanso-scanner-setup_*.deb" >/dev/null; then
    depends=$(dpkg-deb -f "$out"/quorvanso-scanner-setup_*.deb Depends)
    echo "    quorvanso-scanner-setup depends on: $depends"
    grep -q 'libqt6widgets6' <<<"$depends" || { echo "the setup window's package does not depend on Qt"; exit 1; }
fi
# Every package of ours that one of them depends on is one of the set.
made=$(for deb in "$out"/*.deb; do dpkg-deb -f "$deb" Package; done)
for deb in "$out"/*.deb; do
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "    $(dpkg-deb -f "$deb" Package) depends on: ${depends:-nothing}"
    for name in $(tr ',' '\n' <<<"$depends" | sed -n 's/^ *\(quorvanso[a-z0-9-]*\).*/\1/p'); do
        grep -qx "$name" <<<"$made" || { echo "    $name is not one of the packages made"; exit 1; }
    done
done
grep -q 'quorvanso (= ' <<<"$(dpkg-deb -f "$out"/quorvanso-dev_*.deb Depends)" ||
    { echo "quorvanso-dev does not depend on quorvanso"; exit 1; }

# The same packages as a later version, to install over the first as an
# upgrade: what an upgrade keeps is decided by the maintainer scripts and the
# conffiles, which are the same in every version.
next=${version}+1
repack=$out/repack
rm -rf "$repack"
mkdir -p "$repack/next"
for deb in "$out"/*.deb; do
    tree=$repack/$(basename "$deb" .deb)
    dpkg-deb -R "$deb" "$tree"
    sed -i -e "s/^Version: .*/Version: $next/" -e "s/(= $version)/(= $next)/g" "$tree/DEBIAN/control"
    package=$(dpkg-deb -f "$deb" Package)
    dpkg-deb -b "$tree" "$repack/next/${package}_${next}_amd64.deb" >/dev/null
done
echo "    the set again as version $next, for the upgrade"

debian_root_prepare
debian_root_unpack "$guest"
trap 'rm -rf "$guest" "$repack"' EXIT
mkdir -p "$guest/src/debs" "$guest/src/next" "$guest/src/consumer"
cp "$out"/*.deb "$guest/src/debs/"
cp "$repack"/next/*.deb "$guest/src/next/"
cp "$root"/tests/unit/api/package_consumer/{CMakeLists.txt,consumer.cpp} "$guest/src/consumer/"

inside='set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
failures=0
pass() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

# Every file of the machine, but the test itself and the package manager'"'"'s
# own records and logs.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /src -o -path /root -o -path /var/cache -o -path /var/lib/apt \
        -o -path /var/lib/dpkg -o -path /var/log/apt \) -prune -o -print |
        grep -v -e "^/var/log/dpkg.log" -e "^/var/log/alternatives.log" \
                -e "^/etc/\(group\|gshadow\|passwd\|shadow\)-\?$" \
                -e "^/etc/ld.so.cache$" -e "^/var/lib/systemd/deb-systemd" \
                -e "^/var/lib/logrotate" | sort
}

echo "--- apt-get update; the tools of an outside project (cmake, g++, make), Xvfb and xdotool"
apt-get update -qq
apt-get install -y -qq --no-install-recommends cmake g++ make logrotate xvfb xauth xdotool \
    >/tmp/tools.log
# The till'"'"'s user, made before the snapshot: it joins the group once the
# package has made it.
useradd --create-home till
useradd --create-home till2
snapshot >/tmp/before.txt

echo "--- apt-get install ./'"$main_deb"' with the others of the set"
cd /src/debs
apt-get install -y --no-install-recommends ./*.deb >/tmp/install.log 2>&1 || { tail -30 /tmp/install.log; exit 1; }
grep -E "^(Setting up|Unpacking) " /tmp/install.log | sed "s/^/    /"
check "the group quorvan exists" sh -c "getent group quorvan >/dev/null"
check "/etc/quorvan/registry.reg holds the service-wide defaults" \
    grep -q "^\"VendorEnforcement\"=\"1\"" /etc/quorvan/registry.reg
check "registry.reg is a conffile" grep -qx /etc/quorvan/registry.reg /var/lib/dpkg/info/quorvanso.conffiles
check "/etc/quorvan is writable by the group quorvan, set-group-ID" \
    [ "$(stat -c %G:%A /etc/quorvan)" = quorvan:drwxrwsr-x ]
check "the port directory /etc/quorvan/ports" [ -d /etc/quorvan/ports ]
check "the trace folder /var/log/quorvan, writable by the group" \
    [ "$(stat -c %G:%A /var/log/quorvan)" = quorvan:drwxrwsr-x ]
check "the udev rule gives the group the devices" \
    grep -q "GROUP=\"quorvan\"" /lib/udev/rules.d/60-quorvanso.rules
check "the logrotate rule" [ -f /etc/logrotate.d/quorvanso ]
check "the library is found by the dynamic linker" sh -c "ldconfig -p | grep -q libquorvanso.so.1"
if [ -e /usr/bin/quorvan-scanner-setup ]; then
    check "the setup window finds every library it needs" \
        sh -c "! ldd /usr/bin/quorvan-scanner-setup | grep -q \"not found\""
    check "pkexec starts the setup window through our polkit action, which names it" \
        grep -q "policykit.exec.path\">/usr/bin/quorvan-scanner-setup</annotate>" \
        /usr/share/polkit-1/actions/com.quorvan.scanner-setup.policy
fi

echo "--- an outside CMake project built against the installed package"
cmake -S /src/consumer -B /src/consumer/build >/tmp/consumer.log 2>&1 &&
    cmake --build /src/consumer/build >>/tmp/consumer.log 2>&1 || { tail -30 /tmp/consumer.log; exit 1; }
check "it runs" /src/consumer/build/consumer

echo "--- quorvan-setup writes Lane1 on COM5; the simulated scanner there; the client as a member of quorvan"
quorvan-setup add Lane1 --port 5
quorvan-setup service LogVerbosity=4
adduser --quiet till quorvan
cat >/tmp/scan.txt <<SCRIPT
wait-open
wait 500
scan 012345678905 upca
wait-closed
SCRIPT
quorvan-devsim serial --com 5 --script /tmp/scan.txt >/tmp/devsim.txt 2>&1 &
simulator=$!
for _ in $(seq 200); do [ -L /etc/quorvan/ports/COM5 ] && break; sleep 0.05; done
# The simulator runs as root here; on a till the udev rule gives the device
# to the group. The pseudo-terminal is given to the group the same way.
chgrp quorvan "$(readlink -f /etc/quorvan/ports/COM5)"
chmod 0660 "$(readlink -f /etc/quorvan/ports/COM5)"
client=0
timeout 60 runuser -u till -- quorvan-pos-client --device Lane1 --scans 1 >/tmp/client.txt 2>&1 || client=$?
sed "s/^/    /" /tmp/client.txt
check "the client ended with exit code 0 (got $client)" [ $client = 0 ]
check "the scan arrived" grep -q 012345678905 /tmp/client.txt
wait $simulator 2>/dev/null || true
check "the trace file was written in /var/log/quorvan" [ -s /var/log/quorvan/QuorvanOpos2.log ]
[ -s /var/log/quorvan/QuorvanOpos2.log ] || { ls -la /var/log/quorvan; id till; grep -i verbosity /etc/quorvan/registry.reg; }

echo "--- two members claim Lane1; the old per-user places planted by a user outside the group"
adduser --quiet till2 quorvan
check "the group'"'"'s claim folder /run/quorvan (root'"'"'s, 3770, group quorvan)" \
    [ "$(stat -c %U:%G:%a /run/quorvan)" = root:quorvan:3770 ]
for user in till till2; do
    runuser -u nobody -- mkdir -p "/dev/shm/quorvan-$(id -u $user)" 2>/dev/null || true
done
rm -f /tmp/hold && mkfifo /tmp/hold
timeout 120 runuser -u till -- quorvan-pos-client --device Lane1 --no-enable --no-stats --stdin \
    </tmp/hold >/tmp/holder.txt 2>&1 &
holder=$!
exec 3>/tmp/hold
for _ in $(seq 200); do grep -q "^claimed" /tmp/holder.txt && break; sleep 0.05; done
check "till holds the claim" grep -q "^claimed" /tmp/holder.txt
rc=0
echo release | timeout 60 runuser -u till2 -- quorvan-pos-client --device Lane1 --no-enable \
    --no-stats --stdin --claim-timeout 0 >/tmp/second.txt 2>&1 || rc=$?
check "till2 is refused the claim with 102 while till holds it" grep -q "ClaimDevice(0) *102" /tmp/second.txt
grep -q "ClaimDevice(0) *102" /tmp/second.txt || sed "s/^/        /" /tmp/second.txt
echo release >&3
exec 3>&-
wait $holder || true
rc=0
echo release | timeout 60 runuser -u till2 -- quorvan-pos-client --device Lane1 --no-enable \
    --no-stats --stdin --claim-timeout 0 >/tmp/second.txt 2>&1 || rc=$?
check "till2 claims Lane1 once till released it" grep -q "^claimed" /tmp/second.txt
grep -q "^claimed" /tmp/second.txt || sed "s/^/        /" /tmp/second.txt
rm -rf /dev/shm/quorvan-* /tmp/hold

echo "--- the member till changes the configuration as the README says"
# As on a till where a member writes first after installing (the package
# makes no writers'"'"' lock): the member'"'"'s write makes it, and root writes after.
rm -f /etc/quorvan/registry.reg.lock
for step in "add Lane2 --port 6" "service TraceLines=1" "remove Lane2"; do
    rc=0
    runuser -u till -- quorvan-setup $step >/tmp/member.txt 2>&1 || rc=$?
    check "quorvan-setup $step, as the member (exit $rc)" [ $rc = 0 ]
    [ $rc = 0 ] || sed "s/^/        /" /tmp/member.txt
done
check "the member'"'"'s service-wide setting is in the file" \
    grep -qi "^\"TraceLines\"=\"1\"" /etc/quorvan/registry.reg
check "the member'"'"'s scanner entry is gone again" sh -c "! grep -q Lane2 /etc/quorvan/registry.reg"

echo "--- a POS-USB scanner opened by till: the port search stores the port it found"
# The administrator'"'"'s entry, with no port: the search finds COM7, which
# differs from the stored default (-1), and writes it back as the member.
check "root writes the entry UsbLane after the member (through the member'"'"'s lock)" \
    quorvan-setup entry Scanner UsbLane --progid Quorvan.Opos.Scanner Model=QS-2300 \
    "Scanner Version=3"
cat >/tmp/posusb.txt <<SCRIPT
wait-open
wait 1500
scan 036000291452 upca
wait 1500
scan 036000291452 upca
wait-closed
SCRIPT
quorvan-devsim pos-usb --com 7 --script /tmp/posusb.txt >/tmp/posusb-devsim.txt 2>&1 &
simulator=$!
for _ in $(seq 200); do [ -L /etc/quorvan/ports/COM7 ] && break; sleep 0.05; done
pty=$(readlink -f /etc/quorvan/ports/COM7)
chgrp quorvan "$pty"
chmod 0660 "$pty"
# The port search takes a port for a USB virtual COM port when sysfs puts its
# tty below a USB device, as the kernel does for a POS-USB scanner (ttyACM).
# A pseudo-terminal has no such entry, so one is laid out for it here, as the
# kernel would, in this root'"'"'s own mount namespace; the library is told
# nothing else (no QUORVAN_* variable: the ports are the package'"'"'s folder).
read -r major minor < <(stat -c "%t %T" "$pty")
mount -t tmpfs quorvan-usb /sys/dev/char
usb=/sys/dev/char/devices/usb1/1-1
mkdir -p "$usb/1-1:1.0/tty/ttyACM0"
ln -s /sys/bus/usb "$usb/subsystem"
ln -s /sys/bus/usb "$usb/1-1:1.0/subsystem"
ln -s "$usb/1-1:1.0/tty/ttyACM0" "/sys/dev/char/$((16#$major)):$((16#$minor))"
client=0
timeout 60 runuser -u till -- quorvan-pos-client --device UsbLane --scans 1 --no-stats \
    >/tmp/posusb-client.txt 2>&1 || client=$?
sed "s/^/    /" /tmp/posusb-client.txt
check "the POS-USB scanner opens for the member (OpenService 0; client exit $client)" \
    grep -q "^OpenService *0 " /tmp/posusb-client.txt
check "its scan arrived" grep -q 036000291452 /tmp/posusb-client.txt
wait $simulator 2>/dev/null || true
umount /sys/dev/char
runuser -u till -- quorvan-setup show Scanner UsbLane >/tmp/posusb-entry.txt 2>&1 || true
sed "s/^/    /" /tmp/posusb-entry.txt
check "the entry reads back with the port found (Serial Port=7, as the member)" \
    grep -qx "Serial Port=7" /tmp/posusb-entry.txt
check "and the search starts there next time (FirstPosUsbUnit=7)" \
    grep -qx "FirstPosUsbUnit=7" /tmp/posusb-entry.txt
grep -q "^OpenService *0 " /tmp/posusb-client.txt || sed "s/^/        /" /tmp/posusb-devsim.txt

if [ -e /usr/bin/quorvan-scanner-setup ]; then
    echo "--- the setup window, started by till under Xvfb, adds Lane3 on COM9 from the keyboard"
    # A port for the window to offer (nothing opens it), and a pkexec that
    # only records being started: a member can write, so none is asked for.
    ln -s /dev/null /etc/quorvan/ports/COM9
    mkdir -p /tmp/fakebin
    cat >/tmp/fakebin/pkexec <<"FAKE"
#!/bin/sh
echo "$*" >>/tmp/pkexec-started
exit 126
FAKE
    chmod 0755 /tmp/fakebin/pkexec
    rm -f /tmp/pkexec-started
    # The name field has the focus; Tab goes to the port list, where typing
    # picks COM9; back in the name field, Return adds.
    cat >/tmp/window.sh <<"DRIVER"
quorvan-scanner-setup >/tmp/window.txt 2>&1 &
window=$!
id=
for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^Quorvan$" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.1
done
if [ -n "$id" ]; then
    xdotool windowfocus --sync "$id"
    xdotool type --delay 50 "Lane3"
    xdotool key Tab
    xdotool type --delay 50 "COM9"
    xdotool key shift+Tab Return
    for _ in $(seq 300); do grep -q "Lane3" /etc/quorvan/registry.reg && break; sleep 0.1; done
else
    echo "no window"
fi
kill "$window"
wait "$window"
DRIVER
    # What the desktop libraries keep in a home goes to one of the test'"'"'s own
    # (the snapshots compare /home).
    mkdir -p /tmp/till-home && chown till /tmp/till-home
    timeout 120 runuser -u till -- env PATH="/tmp/fakebin:$PATH" HOME=/tmp/till-home \
        xvfb-run -a -s "-screen 0 1024x768x24" sh /tmp/window.sh >/tmp/window-run.txt 2>&1 || true
    runuser -u till -- quorvan-setup show Scanner Lane3 >/tmp/window-entry.txt 2>&1 || true
    sed "s/^/    /" /tmp/window-entry.txt
    check "the window added Lane3 on COM9 (Serial Port=9, as the member)" \
        grep -qx "Serial Port=9" /tmp/window-entry.txt
    check "pkexec was not started" [ ! -e /tmp/pkexec-started ]
    grep -qx "Serial Port=9" /tmp/window-entry.txt ||
        sed "s/^/        /" /tmp/window-run.txt /tmp/window.txt
    rm -f /etc/quorvan/ports/COM9
fi
# (add wrote LogVerbosity=0, as the setup window does; the upgrade below checks 4.)
check "root still writes after the member (quorvan-setup service, as root)" \
    quorvan-setup service LogVerbosity=4

echo "--- an upgrade to '"$next"': the same set under a later version"
stat -c "%G %a %n" /etc/quorvan /etc/quorvan/registry.reg /var/log/quorvan >/tmp/modes-before.txt
trace_lines=$(wc -l </var/log/quorvan/QuorvanOpos2.log)
apt-get install -y --no-install-recommends /src/next/*.deb </dev/null >/tmp/upgrade.log 2>&1 ||
    { tail -30 /tmp/upgrade.log; exit 1; }
grep -E "^(Preparing to unpack|Setting up) " /tmp/upgrade.log | sed "s/^/    /"
versions=$(dpkg-query -W -f="\${Version}\n" "quorvanso*" | sort -u)
check "every package of the set is now '"$next"'" [ "$versions" = "'"$next"'" ]
check "Lane1 is still in the registry file" grep -q "Lane1" /etc/quorvan/registry.reg
check "the service-wide setting written before is kept" \
    grep -qi "^\"LogVerbosity\"=\"4\"" /etc/quorvan/registry.reg
check "the group quorvan still has its member" sh -c "id -nG till | grep -qw quorvan"
stat -c "%G %a %n" /etc/quorvan /etc/quorvan/registry.reg /var/log/quorvan >/tmp/modes-after.txt
check "the group and permissions of the configuration and trace folders are kept" \
    cmp -s /tmp/modes-before.txt /tmp/modes-after.txt
check "the trace file is kept" [ "$(wc -l </var/log/quorvan/QuorvanOpos2.log)" -ge "$trace_lines" ]
check "the library of the new version reads the entry (quorvan-setup list, as the member)" \
    sh -c "runuser -u till -- quorvan-setup list | grep -q Lane1"

echo "--- links planted by the member in both folders; the package configured again, logrotate run"
victims="/etc/shadow /etc/passwd /etc/group /etc/ld.so.preload"
touch /etc/ld.so.preload
stat -c "%U %G %a %s %n" $victims >/tmp/victims-before.txt
cp -p /etc/quorvan/registry.reg /tmp/registry.reg.saved
mv /var/log/quorvan/QuorvanOpos2.log /tmp/trace.saved
runuser -u till -- sh -c "
    ln -sf /etc/shadow /etc/quorvan/registry.reg
    rm -f /etc/quorvan/registry.reg.lock && ln -s /etc/group /etc/quorvan/registry.reg.lock
    ln -s /etc/passwd /var/log/quorvan/QuorvanOpos2.log
    ln -s /etc/ld.so.preload /var/log/quorvan/planted.log
    ln -s /etc/shadow /var/log/quorvan/shadow.log"
check "the links are in place" [ -L /etc/quorvan/registry.reg ] && [ -L /var/log/quorvan/planted.log ]
/var/lib/dpkg/info/quorvanso.postinst configure '"$next"' >/tmp/reconfigure.log 2>&1 ||
    { cat /tmp/reconfigure.log; fail "postinst configure ran"; }
logrotate -f /etc/logrotate.d/quorvanso >/tmp/logrotate.log 2>&1 || true
stat -c "%U %G %a %s %n" $victims >/tmp/victims-after.txt
check "no file outside the package changed owner, group, mode or size" \
    cmp -s /tmp/victims-before.txt /tmp/victims-after.txt
cmp -s /tmp/victims-before.txt /tmp/victims-after.txt ||
    { diff /tmp/victims-before.txt /tmp/victims-after.txt | sed "s/^/        /"; sed "s/^/        /" /tmp/logrotate.log; }
rm -f /etc/quorvan/registry.reg /etc/quorvan/registry.reg.lock /var/log/quorvan/*.log* /etc/ld.so.preload
cp -p /tmp/registry.reg.saved /etc/quorvan/registry.reg
mv /tmp/trace.saved /var/log/quorvan/QuorvanOpos2.log

echo "--- apt-get remove"
apt-get remove -y -qq "quorvanso*" >/tmp/remove.log 2>&1 || { tail -30 /tmp/remove.log; exit 1; }
check "the library is gone" [ ! -e /usr/lib/x86_64-linux-gnu/libquorvanso.so.1 ]
check "the configuration stays (conffile)" [ -f /etc/quorvan/registry.reg ]
check "Lane1 is still in it" grep -q "Lane1" /etc/quorvan/registry.reg

echo "--- apt-get purge"
apt-get purge -y -qq quorvanso >/tmp/purge.log 2>&1 || { tail -30 /tmp/purge.log; exit 1; }
# What apt installed only for our packages goes with them.
apt-get autoremove --purge -y -qq >>/tmp/purge.log 2>&1
snapshot >/tmp/after.txt
left=$(diff /tmp/before.txt /tmp/after.txt || true)
[ -z "$left" ] || echo "$left" | sed "s/^/        /"
check "nothing of ours left (files the same as before the installation)" [ -z "$left" ]
check "no group quorvan" sh -c "! getent group quorvan"
check "dpkg knows no quorvanso package" sh -c "! dpkg -l \"quorvanso*\" 2>/dev/null | grep -q \"^[a-z][a-z] \""

if [ $failures -ne 0 ]; then echo "debian package: $failures check(s) FAILED"; exit 1; fi
echo "debian package: all checks passed"'

echo "--- in a pristine Debian 12 root (log: $out/root.log)"
start=$(date +%s)
rc=0
debian_root_run "$guest" "$limit" "$inside" >"$out/root.log" 2>&1 || rc=$?
cat "$out/root.log"
echo "    $(($(date +%s) - start)) s in the root"
exit $rc
