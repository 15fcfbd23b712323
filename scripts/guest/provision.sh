#!/bin/bash
# First boot of the test machine (installed as /sbin/qso-provision): makes the
# 32-bit Wine prefix once (WINEARCH=win32: a 32-bit Windows, as on a 32-bit
# till), so that no later run pays for "wineboot -i" under emulation (about
# 70 s there). It is kept in the image as /var/lib/qso/wine32.
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
prefix=/var/lib/qso/wine32
mkdir -p /var/lib/qso
start=$(date +%s)
rm -rf "$prefix"
WINEPREFIX=$prefix WINEARCH=win32 /usr/lib/wine/wine wineboot -i </dev/null >/dev/null 2>&1
WINEPREFIX=$prefix wineserver -w
[ -f "$prefix/system.reg" ] || { echo "qso-provision: $prefix was not made" >&2; exit 1; }
echo "qso-provision: $prefix (win32) made in $(($(date +%s) - start)) s"
