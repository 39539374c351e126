#!/usr/bin/env bash
# Compares the ABI of a built libtabstore.so.1 with that of the released 1.0 library
# (lib/abi/libtabstore.so.1-1.0.0.abi) through abidiff (apt-get install abigail-tools). Functions
# may be added; the check fails when a 1.0 function is removed or its symbol version changes
# (abidiff's incompatible-change bit, 8), and when a 1.0 function or a type it uses changes in any
# way abidiff does not know to be harmless, such as a parameter's type.
#
# Usage: abi_check.sh [LIBRARY]
#   LIBRARY: a libtabstore.so.1 built with debug information (the dev preset's is). Without it,
#   the library alone is built with -g -Og in build/abi, as the 1.0 description was made.
#
# The 1.0 description was made from the 1.0 commit's library, built as build/abi builds it here,
# with:
#   abidw --headers-dir include/tabstore --drop-private-types --exported-interfaces-only \
#     --no-corpus-path --no-comp-dir-path --short-locs \
#     --out-file lib/abi/libtabstore.so.1-1.0.0.abi libtabstore.so.1.0.0
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$root/lib/abi/libtabstore.so.1-1.0.0.abi
command -v abidiff >/dev/null || { echo "abidiff is missing (apt-get install abigail-tools)" >&2; exit 1; }

library=${1:-}
if [ -z "$library" ]; then
  build=$root/build/abi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-g -Og" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-g -Og" \
    -DTABSTORE_TESTS=OFF -DTABSTORE_PYTHON=OFF >/dev/null
  cmake --build "$build" --target libtabstore >/dev/null
  library=$build/lib/libtabstore.so.1
fi

# The exported functions and the types they reach. The 1.0 description holds the handle types as
# declarations only (it was made with the header, which keeps them opaque), so what the library
# keeps inside a handle is free to change. The library itself is read without the header: with
# it, abidiff would also leave out changes to the system's types, a uint32_t parameter made a
# uint64_t one among them.
status=0
report=$(abidiff --fail-no-debug-info --exported-interfaces-only "$baseline" "$library") ||
  status=$?
echo "$report"
# abidiff's status is a set of bits: 1 error, 2 usage error, 4 some change, 8 an incompatible
# change.
if ((status & 3)); then
  echo "abidiff could not compare $library with $baseline (status $status)" >&2
  exit 1
fi
if ((status & 8)); then
  echo "ABI check: $library is incompatible with libtabstore 1.0" >&2
  exit 1
fi
# A function or variable that is changed rather than added, as abidiff's summary counts them.
changed=$(sed -n 's/^\(Functions\|Variables\) changes summary: [0-9]* Removed, \([0-9]*\) Changed.*/\2/p' \
  <<<"$report" | grep -v '^0$' || true)
if [ -n "$changed" ]; then
  echo "ABI check: $library changes what libtabstore 1.0 exports" >&2
  exit 1
fi
echo "ABI check: $library keeps libtabstore 1.0's ABI (abidiff status $status)"
