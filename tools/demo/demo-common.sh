# Shared by the demo scripts (sourced): bold headings on a terminal, and the
# configuration an administrator would write for the demo's scanner.

bold="" plain=""
if [ -t 1 ]; then
    bold=$(tput bold 2>/dev/null || true)
    plain=$(tput sgr0 2>/dev/null || true)
fi
say() { echo "${bold}$*${plain}"; }

# write_device_entry <file> <device name> <COM number>: the device entry and the
# trace verbosity as a REGEDIT4 file (what regedit imports on Windows, and the
# registry file of the Linux library).
write_device_entry() {
    cat >"$1" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\\$2]
@="Quorvan.Opos.Scanner"
"Model"="QS-2300"
"Scanner Version"="1"
"Serial Port"="$3"

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceInfo\quorvan]
"LogVerbosity"="4"
REG
}
