#!/usr/bin/env bash
# Installs a build of QuorvanSO into a scratch prefix and builds and runs an
# outside project against it through find_package(QuorvanSO):
#   check-package.sh <build dir> <scratch dir> <c++ compiler>
# Also checks the installed layout and that the library exports only api/.
set -euo pipefail
build=$1 scratch=$2 compiler=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

for file in include/quorvanso/api/quorvanso.h include/quorvanso/api/belva_scanner.h \
            include/quorvanso/api/belva_scale.h \
            include/quorvanso/api/opos_event_sink.h include/quorvanso/core/opos_numbers.h \
            include/quorvanso/core/opos_event_target.h \
            lib/cmake/QuorvanSO/QuorvanSOConfig.cmake \
            lib/cmake/QuorvanSO/QuorvanSOConfigVersion.cmake lib/libquorvanso.so \
            lib/libquorvanso.so.1 bin/quorvan-pos-client; do
    [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
if [ -e "$prefix/include/quorvanso/api/service_object_api.h" ]; then
    echo "an internal header was installed"; exit 1
fi

# Exported: the functions of namespace quorvanso (and the sanitizer hook).
others=$(nm -D --defined-only "$prefix/lib/libquorvanso.so" | c++filt |
         awk '{ $1 = ""; $2 = ""; print }' |
         grep -v -e '^  quorvanso::' -e '^  QUORVANSO_1$' -e '^  __tsan_default_suppressions' || true)
if [ -n "$others" ]; then
    echo "the library exports more than api/:"; echo "$others" | head -20; exit 1
fi

cmake -S "$here" -B "$scratch/consumer" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/configure.log" ||
    { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/consumer" >"$scratch/build.log" || { cat "$scratch/build.log"; exit 1; }
"$scratch/consumer/consumer"

# The installed client finds the installed library by itself.
set +e
"$prefix/bin/quorvan-pos-client" --help 2>"$scratch/client.txt"
code=$?
set -e
if [ $code -ne 2 ] || ! grep -q "usage:" "$scratch/client.txt"; then
    echo "the installed client did not start (exit $code)"; cat "$scratch/client.txt"; exit 1
fi
echo "package ok"
