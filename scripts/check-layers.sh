#!/usr/bin/env bash
# Checks the layers of the library (cmake/layers.txt, docs/ARCHITECTURE.md):
#  - an #include "<folder>/..." from a folder whose layer may not see <folder>;
#  - an operating-system header (<windows.h>, <unistd.h>, <sys/...>, ...)
#    outside platform/, com/ and setup/win32/ (the setup tool's native Win32
#    window, which is Windows code through and through);
#  - COM (IDispatch, BSTR, VARIANT, HRESULT, the OLE headers, ...) outside com/.
# Every folder of the table is checked except those marked "*" (tools, tests
# and benchmarks may use everything). Comments are not looked at.
#   scripts/check-layers.sh [<source root>]
# Prints each violation as "file:line: what" and exits 1 if there is any.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
table=$root/cmake/layers.txt
[ -r "$table" ] || { echo "no layer table at $table" >&2; exit 2; }

declare -A allowed
folders=()
while IFS= read -r line; do
    [[ $line =~ ^([a-z_]+):(.*)$ ]] || continue
    folder=${BASH_REMATCH[1]}
    allowed[$folder]=" $folder ${BASH_REMATCH[2]} "
    folders+=("$folder")
done <"$table"

os_headers='windows|win[a-z0-9_]*|ws2[a-z0-9_]*|objbase|ole2|oleauto|oaidl|ocidl|unknwn|setupapi|hidsdi|hidpi|hidclass|dbt|unistd|fcntl|poll|termios|pthread|dirent|dlfcn|spawn|netdb|pwd|grp|syslog|semaphore'
os_header_re="^[[:space:]]*#[[:space:]]*include[[:space:]]*<((${os_headers})\.h|(sys|netinet|arpa|linux|net)/[^>]*)>"
com_re='\b(IDispatch|IUnknown|IClassFactory|ITypeInfo|ITypeLib|BSTR|VARIANT|VARIANTARG|VARIANT_BOOL|DISPID|DISPPARAMS|EXCEPINFO|HRESULT|SysAllocString[A-Za-z]*|SysFreeString|CoCreateInstance|CoInitialize[A-Za-z]*|OleInitialize)\b|#[[:space:]]*include[[:space:]]*<(objbase|ole2|oleauto|oaidl|ocidl|unknwn|comdef)\.h>'

failures=0
report() {  # report <file> <line> <what>
    echo "${1#"$root"/}:$2: $3"
    failures=$((failures + 1))
}

for folder in "${folders[@]}"; do
    [[ ${allowed[$folder]} == *" * "* ]] && continue
    [ -d "$root/$folder" ] || continue
    while IFS= read -r -d '' file; do
        number=0
        while IFS= read -r text; do
            number=$((number + 1))
            # The code of the line: without a // comment.
            code=${text%%//*}
            if [[ $code =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([a-z_]+)/ ]]; then
                target=${BASH_REMATCH[1]}
                if [ -d "$root/$target" ] && [[ ${allowed[$folder]} != *" $target "* ]]; then
                    report "$file" "$number" "$folder/ may not include $target/ (cmake/layers.txt)"
                fi
            fi
            if [ "$folder" != platform ] && [ "$folder" != com ] &&
                [[ $file != "$root/setup/win32/"* ]] && [[ $code =~ $os_header_re ]]; then
                report "$file" "$number" "operating-system header outside platform/: ${BASH_REMATCH[1]}"
            fi
            if [ "$folder" != com ] && [[ $code =~ $com_re ]]; then
                report "$file" "$number" "COM outside com/: ${BASH_REMATCH[0]}"
            fi
        done <"$file"
    done < <(find "$root/$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)
done

if [ "$failures" -ne 0 ]; then
    echo "$failures layering violation(s)"
    exit 1
fi
echo "layers ok: ${folders[*]}"
