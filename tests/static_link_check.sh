#!/usr/bin/env bash
# Links the installed static library into a C program (C99) and runs it, twice: built by a
# CMake project that enables C alone and links tabstore::tabstore_static, and built with the flags
# of pkg-config --static, linked fully statically. Neither program may need the shared library.
# Usage: static_link_check.sh BUILD_DIR WORK_DIR C_COMPILER [TOOLCHAIN_FILE EMULATOR]
#   BUILD_DIR is a built tree whose runtime and development components are installed into
#   WORK_DIR; TOOLCHAIN_FILE and EMULATOR make it the Windows cross build, run under wine.
# Exits 77 (skipped) where pkg-config is missing.
set -euo pipefail
build=$1 work=$2 cc=$3 toolchain=${4:-} emulator=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
command -v pkg-config >/dev/null || { echo "pkg-config is missing (apt-get install pkg-config)"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/prefix
for component in runtime development; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
config=$(dirname "$(find "$prefix" -name tabstoreConfig.cmake)")
pcdir=$(dirname "$(find "$prefix" -name tabstore.pc)")

suffix=
[ -z "$emulator" ] || suffix=.exe
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
run() {  # PROGRAM DATABASE: the example's rows and the library's version, as it prints them
  local program=$1 database=$2 out
  if [ -n "$emulator" ]; then
    out=$($emulator "$program" "$(winpath "$database")" | tr -d '\r')
  else
    out=$("$program" "$database")
  fi
  if ! grep -qx '0: Ada, 36, London' <<<"$out" || ! grep -q '^libtabstore [0-9]' <<<"$out"; then
    echo "${program##*/}: unexpected output:" >&2
    echo "$out" >&2
    exit 1
  fi
  if objdump -p "$program" | grep -E 'NEEDED|DLL Name' | grep -qi tabstore; then
    echo "${program##*/} needs the shared library:" >&2
    objdump -p "$program" | grep -E 'NEEDED|DLL Name' >&2
    exit 1
  fi
}

# CMake: a C-only project. A cross toolchain looks for packages under its own root only, so the
# package's folder is named to it.
args=(-G Ninja -S "$here/static_consumer" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release)
if [ -n "$toolchain" ]; then
  args+=(--toolchain "$toolchain" -Dtabstore_DIR="$config")
else
  args+=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix")
fi
cmake "${args[@]}" >"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" >>"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
run "$work/cmake/people$suffix" "$work/cmake.db"
echo "find_package: a C-only project linked tabstore::tabstore_static; the program ran"

# pkg-config --static, this installation's .pc alone; -static links everything in.
flags=$(PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH='' pkg-config --static --cflags --libs tabstore)
# Word splitting of the flags is wanted.
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror -static -o "$work/people-pc$suffix" "$here/../examples/people.c" $flags
run "$work/people-pc$suffix" "$work/pkg-config.db"
echo "pkg-config --static: $flags"
echo "pkg-config --static: a C99 program linked fully statically; it ran"
