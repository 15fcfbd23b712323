#!/usr/bin/env bash
# scripts/check-layers.sh against trees with one planted violation each (it
# must fail and name the file and line), a clean tree (it must pass), and the
# project itself (it must pass).
#   check_layers_test.sh <source root>
set -uo pipefail
root=$1
check=$root/scripts/check-layers.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# plant <name> <file> <line of code> <expected message part, "" when allowed>
plant() {
    local tree=$scratch/$1
    mkdir -p "$tree/cmake" "$tree/platform" "$tree/remote" "$tree/api" "$tree/core" \
             "$tree/scanner" "$tree/com" "$tree/tools" "$tree/setup"
    cp "$root/cmake/layers.txt" "$tree/cmake/"
    printf '#pragma once\n// IDispatch in a comment is not COM\n' >"$tree/core/clean.h"
    if [ -n "$2" ]; then
        mkdir -p "$(dirname "$tree/$2")"
        printf '%s\n' '#pragma once' "$3" >"$tree/$2"
    fi
    local output
    if output=$("$check" "$tree" 2>&1); then
        if [ -n "$4" ]; then
            echo "FAIL $1: not detected"; failed=1
        fi
    elif [ -z "$4" ]; then
        echo "FAIL $1: an allowed tree failed: $output"; failed=1
    elif [[ $output != *"$2:2: $4"* ]]; then
        echo "FAIL $1: unexpected report: $output"; failed=1
    fi
}

plant clean "" "" ""
plant core-to-remote core/device.h '#include "remote/socket.h"' "core/ may not include remote/"
plant platform-to-api platform/posix/x.cpp '#include "api/opos_event_sink.h"' \
      "platform/ may not include api/"
plant scanner-to-api scanner/x.cpp '#include "api/quorvanso.h"' "scanner/ may not include api/"
plant os-header scanner/x.cpp '#include <unistd.h>' "operating-system header outside platform/"
plant sys-header core/x.cpp '#include <sys/socket.h>' "operating-system header outside platform/"
plant windows-header core/x.h '#include <windows.h>' "operating-system header outside platform/"
plant com-name platform/win32/x.cpp 'void Fire(IDispatch* target);' "COM outside com/"
plant com-header core/x.cpp '#include <oleauto.h>' "COM outside com/"
plant setup-to-core setup/x.cpp '#include "core/device.h"' "setup/ may not include core/"
plant os-in-setup-model setup/x.cpp '#include <windows.h>' "operating-system header outside platform/"
plant com-in-setup-window setup/win32/x.cpp 'BSTR text = nullptr;' "COM outside com/"
# Allowed: the folder's own includes, a lower layer, OS headers in platform/, COM in com/, tools.
plant own-folder core/x.cpp '#include "core/device.h"' ""
plant lower-layer scanner/x.cpp '#include "comm/comm_arbiter.h"' ""
plant os-in-platform platform/posix/x.cpp '#include <unistd.h>' ""
plant com-in-com com/x.cpp 'BSTR text = nullptr;' ""
plant os-in-setup-window setup/win32/x.cpp '#include <windows.h>' ""
plant setup-to-config setup/x.cpp '#include "config/device_entry.h"' ""
plant tools-anything tools/x.cpp '#include "remote/socket.h"' ""

if ! output=$("$check" "$root" 2>&1); then
    echo "FAIL: the project itself: $output"; failed=1
fi
[ $failed -eq 0 ] && echo "check-layers ok"
exit $failed
