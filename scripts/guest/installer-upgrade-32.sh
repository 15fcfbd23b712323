#!/usr/bin/env bash
# Inside the test machine (scripts/guest/): the 32-bit half of the Windows
# installer test's upgrade while a POS application has QuorvanSO.dll loaded,
# which this machine's kernel cannot run. On a 32-bit Windows (a copy of the
# machine's wine32 prefix) the earlier 32-bit installer is installed with
# FrontLane on COM5; the 32-bit COM client receives a scan and runs on with
# x86\QuorvanSO.dll loaded; each <installer> /S goes over it; then the client
# ends, wineboot -r carries out the pending file operations, and the 32-bit
# script host and the client must reach the new DLL. Not part of ./run.sh test
# (about 4 minutes per installer under emulation). From the host:
#   packaging/windows/build-installer.sh build/mingw32 build/mingw64 <earlier dir> \
#       --version 0.9.0.0 --only x86 --script tests/packaging/windows/QuorvanSO-earlier.nsi
#   QSO_GUEST_CPUS=1 scripts/guest/run.sh xvfb-run -a bash scripts/guest/installer-upgrade-32.sh \
#       <earlier dir>/QuorvanSO-0.9.0.0-setup.exe <label> <installer> [<label> <installer>...]
# (the programs from build/mingw32 and build/linux, built on the host).
set -uo pipefail
root=$(pwd)
wine=/usr/lib/wine/wine
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
failures=0
check() {  # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failures=$((failures + 1)); fi
}
scan_script=$(mktemp)
printf 'wait-open\nwait 700\nscan 012345678905 upca\nwait-closed\n' >"$scan_script"
cat >/var/tmp/create.vbs <<'VBS'
For Each id In Array("Quorvan.Opos.Scanner", "Belvarin.OPOS.Scale")
    Set so = CreateObject(id)
    WScript.Echo id & " " & so.GetPropertyNumber(8)
    Set so = Nothing
Next
VBS
client() {  # client <output> [--hold-until ...]: the 32-bit client with a simulator on COM5
    local out=$1; shift
    rm -rf "$work/ports"; mkdir -p "$work/ports"
    "$root/build/linux/tools/quorvan-devsim" serial --com 5 --port-dir "$work/ports" --script "$scan_script" >"$out.devsim" 2>&1 &
    sim=$!
    for _ in $(seq 600); do [ -L "$work/ports/COM5" ] && break; sleep 0.1; done
    ln -sfn "$(readlink "$work/ports/COM5")" "$WINEPREFIX/dosdevices/com5"
    timeout 1200 $wine "$work/client.exe" --device FrontLane --scans 1 --idle-timeout 120000 "$@" >"$out" 2>&1 &
    cpid=$!
}
earlier_setup=$1
shift
while [ $# -ge 2 ]; do
    label=$1 installer=$2; shift 2
    echo; echo "=== $label: $(basename "$installer")"
    work=/var/tmp/upgrade-$label
    rm -rf "$work"; mkdir -p "$work"
    cp -a /var/lib/qso/wine32 "$work/prefix"
    export WINEPREFIX=$work/prefix
    cp "$installer" "$work/new.exe"
    cp "$earlier_setup" "$work/earlier.exe"
    cp "$root/build/mingw32/tools/quorvan-pos-client-com.exe" "$work/client.exe"
    wineserver -p </dev/null >/dev/null 2>"$work/wineserver.log"
    $wine wineboot </dev/null >/dev/null 2>&1
    instdir="$WINEPREFIX/drive_c/Program Files/Quorvan/QuorvanSO"
    t0=$(date +%s)
    code=0; $wine "$work/earlier.exe" /S /SCANNER=FrontLane /PORT=5 || code=$?
    check "0.9.0.0 installed (exit $code, $(($(date +%s)-t0)) s)" [ $code = 0 ]
    client "$work/held.txt" --hold-until 'C:\release'
    deadline=$(($(date +%s) + 900))
    until grep -q '^running on' "$work/held.txt" || ! kill -0 $cpid 2>/dev/null || [ $(date +%s) -gt $deadline ]; do sleep 1; done
    wait $sim 2>/dev/null; rm -f "$WINEPREFIX/dosdevices/com5"
    check "a scan arrived; the client runs on with x86\\QuorvanSO.dll loaded" grep -q 'data "012345678905"' "$work/held.txt"
    ln -f "$instdir/x86/QuorvanSO.dll" "$work/held.dll"; sum=$(sha256sum <"$work/held.dll")
    t0=$(date +%s)
    code=0; $wine "$work/new.exe" /S || code=$?
    check "installed over it (exit $code, $(($(date +%s)-t0)) s)" [ $code = 0 ]
    pending=$($wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' |
              sed -n 's/^ \{4\}PendingFileRenameOperations \{4\}REG_MULTI_SZ \{4\}//p' | sed 's/\\0/\n/g')
    printf '%s\n' "$pending" | grep -i quorvan | sed 's/^/        pending: /'
    check "the loaded file neither deleted nor overwritten" [ "$(stat -c %h "$work/held.dll")" = 2 -a "$(sha256sum <"$work/held.dll")" = "$sum" ]
    check "x86\\QuorvanSO.dll is a new file" [ "$(stat -c %i "$instdir/x86/QuorvanSO.dll")" != "$(stat -c %i "$work/held.dll")" ]
    check "no pending operation names x86\\QuorvanSO.dll" bash -c '! grep -qixF "\\??\\C:\\Program Files\\Quorvan\\QuorvanSO\\x86\\QuorvanSO.dll" <<<"$1"' _ "$pending"
    touch "$WINEPREFIX/drive_c/release"
    code=0; wait $cpid || code=$?
    check "the running client ended normally (exit $code)" [ $code = 0 ]
    $wine wineboot -r </dev/null >/dev/null 2>&1
    check "after the restart: the set-aside file is gone" [ "$(stat -c %h "$work/held.dll")" = 1 ]
    check "after the restart: x86\\QuorvanSO.dll is there" [ -f "$instdir/x86/QuorvanSO.dll" ]
    server=$($wine reg query 'HKCR\CLSID\'"$($wine reg query 'HKCR\Quorvan.Opos.Scanner\CLSID' /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')"'\InprocServer32' /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
    check "registered server: '$server'" [ "$server" = 'C:\Program Files\Quorvan\QuorvanSO\x86\QuorvanSO.dll' ]
    cp /var/tmp/create.vbs "$WINEPREFIX/drive_c/create.vbs"
    created=$(timeout 600 $wine cscript //nologo 'C:\create.vbs' 2>&1 | tr -d '\r')
    printf '%s\n' "$created" | sed 's/^/        /'
    check "32-bit script host: Quorvan.Opos.Scanner" grep -qx 'Quorvan.Opos.Scanner 1008008' <<<"$created"
    check "32-bit script host: Belvarin.OPOS.Scale" grep -qx 'Belvarin.OPOS.Scale 1008003' <<<"$created"
    client "$work/after.txt"
    code=0; wait $cpid || code=$?
    wait $sim 2>/dev/null
    tail -n +1 "$work/after.txt" | grep -E 'created|CoCreate|scan 1|not registered' | sed 's/^/        /'
    check "a scan through x86\\QuorvanSO.dll after the restart (client exit $code)" grep -q 'data "012345678905"' "$work/after.txt"
    wineserver -k; wineserver -w
done
echo; echo "guest upgrade check: $failures failure(s)"
[ $failures = 0 ]
