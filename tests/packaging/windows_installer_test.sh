#!/usr/bin/env bash
# The Windows installer, installed, used, upgraded and removed for real under
# Wine, in a fresh 64-bit prefix of its own:
#   windows_installer_test.sh <32-bit build> <64-bit build> <native build> <installer dir>
# <installer dir> holds what packaging/windows/build-installer.sh made from the
# two builds; the test makes its variants (an earlier version, one that acts
# as for a user without administrator rights) the same way. Needs an X display
# (xvfb-run): the service object's hidden window is a real window.
#
#   1. refusals: not an administrator (740), a wrong command line (2); nothing
#      installed either time;
#   2. the earlier version installed silently with a first scanner entry, then
#      more configuration written by hand (a scale entry, another maker's
#      scanner entry, a service-wide setting);
#   3. this version installed over it: the same folder, the new version in
#      Add/Remove Programs, each installed DLL registered in its registry view
#      (ProgIDs, CLSIDs pointing at the installed file, the type library), the
#      start-menu entry, and every device entry and setting kept;
#   4. a COM client creates "Quorvan.Opos.Scanner" from the installed DLL and
#      receives a scan from the simulated scanner on the entry's COM port (the
#      64-bit client, and the 32-bit one, which loads the 32-bit DLL); a
#      script creates both classes by their ProgIDs and reads their versions,
#      in the 64-bit script host and the 32-bit one (which loads the 32-bit DLL);
#   5. uninstall.exe /S: no COM registration, no files, no Add/Remove entry,
#      the device entries kept;
#   6. installed again and removed with /REMOVECONFIG: our device entries and
#      the service-wide settings gone, the other maker's entry kept.
#   7. the earlier version installed again; COM clients keep its DLLs loaded
#      while this version is installed over it; after they end and a restart,
#      both ProgIDs create objects and a scan arrives through the new DLLs.
# The 32-bit half (the 32-bit installer, the 32-bit DLL in the 32-bit view)
# runs only where this machine runs 32-bit programs; otherwise the 64-bit
# installer is used and the 32-bit view's checks are reported NOT RUN.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build32=$(cd "$1" && pwd)
build64=$(cd "$2" && pwd)
native=$(cd "$3" && pwd)
installers=$(cd "$4" && pwd)
work=$installers/wine-test
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build64/CMakeCache.txt")
earlier=0.9.0.0
com=5

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64

failures=0
pass() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }
check() {  # check <description> <command...>
    local what=$1; shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
section() { echo; echo "--- $*"; }

runs32=0
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    runs32=1
fi
if [ $runs32 = 1 ]; then
    kind=x86
    setup=$installers/QuorvanSO-$version-setup.exe
else
    kind=x64
    setup=$installers/QuorvanSO-$version-setup-x64.exe
fi
[ -f "$setup" ] || { echo "no installer $setup"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
section "the test's installers ($kind): $earlier, and one that acts as for a user without rights"
# The earlier one from the earlier release's script: an upgrade runs the
# uninstaller that the installed version brought.
"$root/packaging/windows/build-installer.sh" "$build32" "$build64" "$work/earlier" \
    --version $earlier --only $kind --script "$root/tests/packaging/windows/QuorvanSO-earlier.nsi"
"$root/packaging/windows/build-installer.sh" "$build32" "$build64" "$work/user" \
    --only $kind --suffix -user -DTEST_NOT_ADMIN
earlier_setup=$(ls "$work"/earlier/QuorvanSO-$earlier-setup*.exe)
user_setup=$(ls "$work"/user/QuorvanSO-*-user.exe)

section "a fresh 64-bit prefix"
start=$(date +%s)
"$root/scripts/wine-prefix" up >/dev/null
echo "  $WINEPREFIX ($(($(date +%s) - start)) s)"
trap '"$root/scripts/wine-prefix" down' EXIT

drive_c=$WINEPREFIX/drive_c
instdir="$drive_c/Program Files/Quorvan/QuorvanSO"
instdir_win='C:\Program Files\Quorvan\QuorvanSO'
menu_link="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvan/ScannerSetup.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanSO'
winpath() { echo "Z:${1//\//\\}"; }

# run_setup <installer> <arguments...>: runs it, prints and returns its exit code.
run_setup() {
    local code=0
    "$wine" "$@" || code=$?
    echo "$code"
}

# reg_query <view 32|64> <key> [reg query options]: what a program of that
# bitness sees (ProgID keys are shared by the two views, CLSID and TypeLib
# keys are not): the 32-bit reg.exe where 32-bit programs run, otherwise the
# 64-bit one asked for the 32-bit view. A failed query is asked once more:
# on a loaded machine Wine now and then fails to start reg.exe at all, which
# would read as an absent value.
reg_query() {
    local view=$1 key=$2; shift 2
    local loader=$wine
    local view_option=(/reg:"$view")
    if [ "$view" = 32 ] && [ $runs32 = 1 ]; then
        loader=/usr/lib/wine/wine view_option=()
    fi
    "$loader" reg query "$key" "$@" "${view_option[@]}" 2>/dev/null ||
        "$loader" reg query "$key" "$@" "${view_option[@]}" 2>/dev/null
}

# reg_value <view 32|64> <key> [value name]: the value's data ("" when absent;
# without a name, the default value).
reg_value() {
    local view=$1 key=$2 out
    if [ $# -ge 3 ]; then
        out=$(reg_query "$view" "$key" /v "$3") || return 0
    else
        out=$(reg_query "$view" "$key" /ve) || return 0
    fi
    printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^ \{4\}.*\(REG_SZ\|REG_DWORD\) \{4\}//p' | head -1
}

# The whole machine part of the registry and the user's classes as text
# (both views: the 32-bit one is the Wow6432Node branch).
export_registry() {
    rm -f "$work/hklm.reg" "$work/hkcu.reg"
    "$wine" regedit /E "$(winpath "$work/hklm.reg")" 'HKEY_LOCAL_MACHINE\Software'
    # The user's classes may not exist at all.
    "$wine" regedit /E "$(winpath "$work/hkcu.reg")" 'HKEY_CURRENT_USER\Software\Classes' || true
    [ -s "$work/hklm.reg" ] || { echo "        regedit exported nothing" >&2; return 1; }
    for file in "$work/hklm.reg" "$work/hkcu.reg"; do
        [ -f "$file" ] && iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r'
    done
    return 0
}

# The class and library identifiers of the type library (QuorvanSO.idl).
mapfile -t uuids < <(grep -io 'uuid([0-9a-f-]*)' "$root/com/QuorvanSO.idl" |
                     sed 's/uuid(\(.*\))/\1/' | sort -u)
progids=(Quorvan.Opos.Scanner Quorvan.Opos.Scanner.1)
if grep -q 'coclass BelvaScale' "$root/com/QuorvanSO.idl"; then
    progids+=(Belvarin.OPOS.Scale Belvarin.OPOS.Scale.1)
fi

# registered_in <view> <folder>: every ProgID names a class whose in-process
# server is <folder>\QuorvanSO.dll, and its type library is registered.
registered_in() {
    local view=$1 folder=$2 progid clsid server typelib ok=0
    for progid in "${progids[@]}"; do
        clsid=$(reg_value "$view" "HKCR\\$progid\\CLSID")
        server=$(reg_value "$view" "HKCR\\CLSID\\$clsid\\InprocServer32")
        typelib=$(reg_value "$view" "HKCR\\CLSID\\$clsid\\TypeLib")
        if [ -z "$clsid" ] || [ "$server" != "$instdir_win\\$folder\\QuorvanSO.dll" ]; then
            echo "        $progid ($view-bit view): class '$clsid', server '$server'"
            ok=1
        elif ! reg_query "$view" "HKCR\\TypeLib\\$typelib" >/dev/null; then
            echo "        $progid ($view-bit view): type library $typelib not registered"
            ok=1
        fi
    done
    return $ok
}

# No key, class or library of ours left in the registry export on stdin.
no_com_registration() {
    local text bad=0 id progid
    text=$(cat)
    for id in "${uuids[@]}"; do
        if grep -qi "$id" <<<"$text"; then
            echo "        still registered: $id"; bad=1
        fi
    done
    for progid in "${progids[@]}"; do
        if grep -qiE "^\[.*\\\\Classes\\\\(Wow6432Node\\\\)?$progid\]" <<<"$text"; then
            echo "        still registered: $progid"; bad=1
        fi
    done
    if grep -qi 'QuorvanSO.dll' <<<"$text"; then
        echo "        a registry value still names QuorvanSO.dll"; bad=1
    fi
    return $bad
}

# uninstaller_running: an uninstaller process of this prefix (other Wine
# prefixes on the machine are not ours to wait for).
uninstaller_running() {
    local pid
    for pid in $(pgrep -f 'Un_[A-Z]\.exe|Au_\.exe|uninstall\.exe'); do
        # A process may end between pgrep and the read: no message for it
        # (the braces make 2>/dev/null cover the failed redirection too).
        if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
            return 0
        fi
    done
    return 1
}

# wait_for_uninstaller: uninstall.exe copies itself to the temporary folder,
# starts the copy and ends; the copy does the work.
wait_for_uninstaller() {
    local deadline=$(($(date +%s) + 180))
    # Its copy removes uninstall.exe near its end, so both must be over.
    while [ -e "$instdir/uninstall.exe" ] || uninstaller_running; do
        if [ "$(date +%s)" -gt "$deadline" ]; then
            echo "        the uninstaller did not end within 180 s"; return 1
        fi
        sleep 0.5
    done
}

opos='HKLM\SOFTWARE\OLEforRetail'
# configuration_kept <view>: the entries and the setting written in step 2.
configuration_kept() {
    [ "$(reg_value "$1" "$opos\ServiceOPOS\Scanner\FrontLane")" = Quorvan.Opos.Scanner ] &&
        [ "$(reg_value "$1" "$opos\ServiceOPOS\Scanner\FrontLane" "Serial Port")" = $com ] &&
        [ "$(reg_value "$1" "$opos\ServiceOPOS\Scale\Weigh")" = Belvarin.OPOS.Scale ] &&
        [ "$(reg_value "$1" "$opos\ServiceInfo\quorvan" LogVerbosity)" = 4 ]
}
# (reg query fails on a key that is not there; what it prints then is no
# guide: Wine's reg prints its complaint on standard output.)
configuration_removed() {
    ! reg_query "$1" "$opos\ServiceOPOS\Scanner\FrontLane" >/dev/null &&
        ! reg_query "$1" "$opos\ServiceOPOS\Scale\Weigh" >/dev/null &&
        ! reg_query "$1" "$opos\ServiceInfo\quorvan" >/dev/null
}

section "refusals"
code=$(run_setup "$user_setup" /S)
# Wine hands the low eight bits of the exit code to Linux: 740 arrives as 228.
check "without administrator rights: refused with exit code 740 (got $code, i.e. 740 mod 256)" \
    [ "$code" = $((740 % 256)) ]
code=$(run_setup "$setup" /S /SCANNER=FrontLane)
check "/SCANNER without /PORT: refused with exit code 2 (got $code)" [ "$code" = 2 ]
code=$(run_setup "$setup" /S /SCANNER=FrontLane /PORT=200)
check "/PORT=200: refused with exit code 2 (got $code)" [ "$code" = 2 ]
check "nothing was installed" [ ! -e "$instdir" ]
check "no Add/Remove Programs entry" [ -z "$(reg_value 64 "$uninstall_key" DisplayName)" ]

section "$earlier installed silently with the first scanner entry FrontLane on COM$com"
code=$(run_setup "$earlier_setup" /S /SCANNER=FrontLane /PORT=$com)
check "exit code 0 (got $code)" [ "$code" = 0 ]
check "Add/Remove Programs lists $earlier" [ "$(reg_value 64 "$uninstall_key" DisplayVersion)" = $earlier ]
for view in 32 64; do
    check "FrontLane in the $view-bit view" \
        [ "$(reg_value $view 'HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\FrontLane')" = Quorvan.Opos.Scanner ]
done
setup_tool="$instdir/quorvan-setup.exe"
for view in 32 64; do
    "$wine" "$setup_tool" --registry-view $view entry Scale Weigh --progid Belvarin.OPOS.Scale \
        "Serial Port=4" "Scale Version=0" >/dev/null
    "$wine" "$setup_tool" --registry-view $view entry Scanner Foreign --progid Other.Maker.Scanner \
        "Serial Port=7" >/dev/null
    "$wine" "$setup_tool" --registry-view $view service LogVerbosity=4 >/dev/null
done

section "$version installed over it"
code=$(run_setup "$setup" /S)
check "exit code 0 (got $code)" [ "$code" = 0 ]
check "Add/Remove Programs lists $version" [ "$(reg_value 64 "$uninstall_key" DisplayVersion)" = "$version" ]
check "in the same folder" [ "$(reg_value 64 "$uninstall_key" InstallLocation)" = "$instdir_win" ]
check "its uninstall command" \
    [ "$(reg_value 64 "$uninstall_key" QuietUninstallString)" = "\"$instdir_win\\uninstall.exe\" /S" ]
for file in x86/QuorvanSO.dll x64/QuorvanSO.dll ScannerSetup.exe ScannerSetup.ico \
            quorvan-setup.exe uninstall.exe; do
    check "installed: $file" [ -f "$instdir/$file" ]
done
check "the start-menu entry for ScannerSetup" [ -f "$menu_link" ]
check "the 64-bit view: ${progids[*]} -> x64\\QuorvanSO.dll" registered_in 64 x64
if [ $runs32 = 1 ]; then
    check "the 32-bit view: ${progids[*]} -> x86\\QuorvanSO.dll" registered_in 32 x86
else
    echo "  NOT RUN  the 32-bit view's registration: this machine runs no 32-bit programs"
fi
for view in 32 64; do
    check "kept ($view-bit view): FrontLane on COM$com, Weigh and LogVerbosity 4" \
        configuration_kept $view
done

section "a COM client creates Quorvan.Opos.Scanner from the installed DLL; a scan on COM$com"
cat >"$work/scan.txt" <<'SCRIPT'
wait-open
wait 700
scan 012345678905 upca
wait-closed
SCRIPT
mkdir -p "$work/ports"
# scan_through <bits> <loader> <build>: that build's COM client, which loads the
# installed DLL of its bitness, opens FrontLane and receives one scan.
scan_through() {
    local bits=$1 loader=$2 build=$3 client=0
    "$native/tools/quorvan-devsim" serial --com $com --port-dir "$work/ports" \
        --script "$work/scan.txt" >"$work/devsim-$bits.txt" 2>&1 &
    simulator=$!
    trap 'kill $simulator 2>/dev/null || true; "$root/scripts/wine-prefix" down' EXIT
    for _ in $(seq 200); do
        [ -L "$work/ports/COM$com" ] && break
        sleep 0.05
    done
    ln -sfn "$(readlink "$work/ports/COM$com")" "$WINEPREFIX/dosdevices/com$com"
    timeout 120 "$loader" "$build/tools/quorvan-pos-client-com.exe" --device FrontLane --scans 1 \
        --idle-timeout 30000 >"$work/client-$bits.txt" 2>&1 || client=$?
    tr -d '\r' <"$work/client-$bits.txt" | sed 's/^/        /'
    check "$bits-bit: the client's session ended with exit code 0 (got $client)" [ $client = 0 ]
    check "$bits-bit: the scan arrived as a data event" \
        grep -q 'data "012345678905"' "$work/client-$bits.txt"
    kill $simulator 2>/dev/null || true
    wait $simulator 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/com$com"
    trap '"$root/scripts/wine-prefix" down' EXIT
}
scan_through 64 "$wine" "$build64"
if [ $runs32 = 1 ]; then
    # The 32-bit client: the 32-bit view's registration and entry, x86\QuorvanSO.dll.
    scan_through 32 /usr/lib/wine/wine "$build32"
else
    echo "  NOT RUN  the 32-bit client: this machine runs no 32-bit programs"
fi

section "both classes created by their ProgIDs from the installed DLL (a script, late binding)"
# ServiceObjectVersion (property 8) of each: 1.8.8 for the scanner, 1.8.3 for the scale.
cat >"$work/create.vbs" <<'VBS'
For Each id In Array("Quorvan.Opos.Scanner", "Belvarin.OPOS.Scale")
    Set so = CreateObject(id)
    WScript.Echo id & " " & so.GetPropertyNumber(8)
    Set so = Nothing
Next
VBS
# The 64-bit script host loads x64\QuorvanSO.dll, the 32-bit one x86\QuorvanSO.dll.
hosts=("64:$wine")
if [ $runs32 = 1 ]; then
    hosts+=("32:/usr/lib/wine/wine")
else
    echo "  NOT RUN  the 32-bit script host: this machine runs no 32-bit programs"
fi
created_by_progids() {
    local host bits created
    for host in "${hosts[@]}"; do
        bits=${host%%:*}
        created=$(timeout 120 "${host#*:}" cscript //nologo "$(winpath "$work/create.vbs")" 2>&1 |
                  tr -d '\r' || true)
        printf '%s\n' "$created" | sed 's/^/        /'
        check "$bits-bit: Quorvan.Opos.Scanner created, ServiceObjectVersion 1008008" \
            grep -qx 'Quorvan.Opos.Scanner 1008008' <<<"$created"
        check "$bits-bit: Belvarin.OPOS.Scale created, ServiceObjectVersion 1008003" \
            grep -qx 'Belvarin.OPOS.Scale 1008003' <<<"$created"
    done
}
created_by_progids

section "uninstall.exe /S"
"$wine" "$instdir/uninstall.exe" /S
check "the uninstaller ended" wait_for_uninstaller
check "no files left" [ ! -e "$instdir" ]
check "no company folder left" [ ! -e "$drive_c/Program Files/Quorvan" ]
check "no start-menu entry left" [ ! -e "$(dirname "$menu_link")" ]
check "no Add/Remove Programs entry" [ -z "$(reg_value 64 "$uninstall_key" DisplayName)" ]
export_registry >"$work/after-uninstall.txt"
check "no COM registration left in either view" no_com_registration <"$work/after-uninstall.txt"
for view in 32 64; do
    check "kept ($view-bit view): FrontLane, Weigh and LogVerbosity" configuration_kept $view
done

section "installed again, then uninstall.exe /S /REMOVECONFIG"
code=$(run_setup "$setup" /S)
check "installed (exit code $code)" [ "$code" = 0 ]
"$wine" "$instdir/uninstall.exe" /S /REMOVECONFIG
check "the uninstaller ended" wait_for_uninstaller
check "no files left" [ ! -e "$instdir" ]
export_registry >"$work/after-removeconfig.txt"
check "no COM registration left in either view" no_com_registration <"$work/after-removeconfig.txt"
for view in 32 64; do
    check "removed ($view-bit view): FrontLane, Weigh, the service-wide settings" \
        configuration_removed $view
    check "kept ($view-bit view): the other maker's entry" \
        [ "$(reg_value $view "$opos\\ServiceOPOS\\Scanner\\Foreign")" = Other.Maker.Scanner ]
done

section "$version installed over $earlier while POS applications have QuorvanSO.dll loaded"
# Windows refuses to overwrite or delete a DLL that a process has loaded and
# allows renaming it within its volume; Wine does the same for the DLL that a
# running client has loaded (a sharing violation, access denied). The checks
# also look at the loaded file itself (a hard link to it): the upgrade may
# rename it, never change or delete it, and no pending deletion may name the
# path that stays registered. The restart is Wine's: wineboot -r carries out
# the pending file operations.
code=$(run_setup "$earlier_setup" /S /SCANNER=FrontLane /PORT=$com)
check "$earlier installed again (exit code $code)" [ "$code" = 0 ]
holders=("64:$wine:$build64:x64")
if [ $runs32 = 1 ]; then
    holders+=("32:/usr/lib/wine/wine:$build32:x86")
else
    echo "  NOT RUN  a 32-bit client holding x86\\QuorvanSO.dll: this machine runs no 32-bit programs"
fi
rm -f "$work/release"
declare -A holder_pid
for holder in "${holders[@]}"; do
    IFS=: read -r bits loader build folder <<<"$holder"
    "$native/tools/quorvan-devsim" serial --com $com --port-dir "$work/ports" \
        --script "$work/scan.txt" >"$work/devsim-held-$bits.txt" 2>&1 &
    simulator=$!
    for _ in $(seq 200); do
        [ -L "$work/ports/COM$com" ] && break
        sleep 0.05
    done
    ln -sfn "$(readlink "$work/ports/COM$com")" "$WINEPREFIX/dosdevices/com$com"
    timeout 600 "$loader" "$build/tools/quorvan-pos-client-com.exe" --device FrontLane --scans 1 \
        --idle-timeout 30000 --hold-until "$(winpath "$work/release")" >"$work/held-$bits.txt" 2>&1 &
    holder_pid[$bits]=$!
    deadline=$(($(date +%s) + 120))
    until grep -q '^running on' "$work/held-$bits.txt" || ! kill -0 "${holder_pid[$bits]}" 2>/dev/null ||
        [ "$(date +%s)" -gt $deadline ]; do
        sleep 0.2
    done
    wait $simulator 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/com$com"
    check "$bits-bit: a scan arrived and the client runs on with $folder\\QuorvanSO.dll loaded" \
        grep -q 'data "012345678905"' "$work/held-$bits.txt"
    ln -f "$instdir/$folder/QuorvanSO.dll" "$work/held-$folder.dll"
    sha256sum <"$work/held-$folder.dll" >"$work/held-$folder.sha"
done

# A DLL that cannot even be renamed (on Windows: a program holds it open
# without allowing that; here it is made immutable): refused, nothing changed
# (x64\QuorvanSO.dll, renamed first, is put back).
locked=x86
if chattr +i "$instdir/$locked/QuorvanSO.dll" 2>/dev/null; then
    code=$(run_setup "$setup" /S)
    chattr -i "$instdir/$locked/QuorvanSO.dll"
    check "$locked\\QuorvanSO.dll that cannot be renamed: refused with exit code 32 (got $code)" \
        [ "$code" = 32 ]
    check "refused: Add/Remove Programs still lists $earlier" \
        [ "$(reg_value 64 "$uninstall_key" DisplayVersion)" = $earlier ]
    check "refused: x64\\QuorvanSO.dll is the loaded file, under its name" \
        [ "$(stat -c %i "$instdir/x64/QuorvanSO.dll")" = "$(stat -c %i "$work/held-x64.dll")" ]
    check "refused: nothing set aside" [ -z "$(find "$instdir" -name '*.old')" ]
    check "refused: the 64-bit view: ${progids[*]} -> x64\\QuorvanSO.dll" registered_in 64 x64
else
    echo "  NOT RUN  a DLL that cannot be renamed: chattr +i is not available here"
fi

code=$(run_setup "$setup" /S)
check "installed while they run (exit code $code)" [ "$code" = 0 ]
session='HKLM\System\CurrentControlSet\Control\Session Manager'
# The pending operations, one name a line (Wine's reg prints \0 between them).
pending=$(reg_query 64 "$session" /v PendingFileRenameOperations | tr -d '\r' |
          sed -n 's/^ \{4\}PendingFileRenameOperations \{4\}REG_MULTI_SZ \{4\}//p' | sed 's/\\0/\n/g')
printf '%s\n' "$pending" | grep -i quorvan | sed 's/^/        pending: /'
# held_intact <hard link> <its hash before>: the same file, still linked in
# the installation, its content unchanged.
held_intact() { [ "$(stat -c %h "$1")" = 2 ] && [ "$(sha256sum <"$1")" = "$(cat "$2")" ]; }
# not_pending <path>: no pending operation names it (as source or target).
not_pending() { ! grep -qixF "\\??\\$1" <<<"$pending"; }
# pending_delete <path>: it is to be deleted (its name followed by an empty one).
pending_delete() {
    grep -qixF "\\??\\$1" <<<"$pending" &&
        [ -z "$(grep -A1 -ixF "\\??\\$1" <<<"$pending" | sed -n 2p)" ]
}
for holder in "${holders[@]}"; do
    IFS=: read -r bits loader build folder <<<"$holder"
    held=$work/held-$folder.dll
    check "$bits-bit: the loaded $folder\\QuorvanSO.dll was neither deleted nor overwritten" \
        held_intact "$held" "$work/held-$folder.sha"
    check "$bits-bit: $folder\\QuorvanSO.dll is a new file" \
        [ "$(stat -c %i "$instdir/$folder/QuorvanSO.dll")" != "$(stat -c %i "$held")" ]
    check "$bits-bit: no pending operation names $folder\\QuorvanSO.dll" \
        not_pending "$instdir_win\\$folder\\QuorvanSO.dll"
    aside=$(find "$instdir/$folder" -samefile "$held" -printf '%f\n' | head -1)
    check "$bits-bit: the loaded file, set aside as '$aside', is deleted at the next restart" \
        pending_delete "$instdir_win\\$folder\\$aside"
done
touch "$work/release"
for holder in "${holders[@]}"; do
    bits=${holder%%:*}
    client=0
    wait "${holder_pid[$bits]}" || client=$?
    check "$bits-bit: the running client ended its session normally (exit code $client)" [ $client = 0 ]
done

"$wine" wineboot -r </dev/null >/dev/null 2>&1
for holder in "${holders[@]}"; do
    IFS=: read -r bits loader build folder <<<"$holder"
    check "after the restart: the set-aside $folder file is gone" [ "$(stat -c %h "$work/held-$folder.dll")" = 1 ]
    check "after the restart: $folder\\QuorvanSO.dll is there" [ -f "$instdir/$folder/QuorvanSO.dll" ]
done
check "after the restart: the 64-bit view: ${progids[*]} -> x64\\QuorvanSO.dll" registered_in 64 x64
if [ $runs32 = 1 ]; then
    check "after the restart: the 32-bit view: ${progids[*]} -> x86\\QuorvanSO.dll" registered_in 32 x86
fi
created_by_progids
scan_through 64 "$wine" "$build64"
if [ $runs32 = 1 ]; then
    scan_through 32 /usr/lib/wine/wine "$build32"
fi

echo
if [ $failures -ne 0 ]; then
    echo "windows installer: $failures check(s) FAILED"
    exit 1
fi
echo "windows installer: all checks passed"
