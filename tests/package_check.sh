#!/usr/bin/env bash
# Installs the packages that `cmake --workflow --preset package` made and runs what they
# installed: the .deb with dpkg (both programs, the man pages, the example), the Windows .zip
# unpacked and run under wine, and the Windows installer run silently under wine, its programs run
# from where it put them, then uninstalled. Removes the .deb again.
# Usage: package_check.sh PACKAGES_DIR WORK_DIR   (as root; WINEPREFIX set, wineserver running)
set -euo pipefail
packages=$(cd "$1" && pwd) work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
expected=$'Ada 36 London\r\nGrace 45.5 Arlington\r\nLinus 28 Helsinki\r\nMargaret 33 Boston\r\nKen 41 Berkeley\r'

debs=(tabstore libtabstore1 libtabstore-dev python3-tabstore)
files=()
for deb in "${debs[@]}"; do files+=("$packages/${deb}"_*_amd64.deb); done
dpkg -i "${files[@]}" >/dev/null
trap 'dpkg -r "${debs[@]}" >/dev/null' EXIT
example=/usr/share/doc/tabstore/examples/people.db
/usr/bin/tabstore "$example" "$work/people.txt" select all from people
[ "$(cat "$work/people.txt")" = "$expected" ] || { echo "installed tabstore: wrong rows" >&2; exit 1; }
/usr/bin/tabstore-admin check "$example" | grep -q ': clean$'
/usr/bin/tabstore-admin --version | grep -q '^tabstore-admin '
zcat /usr/share/man/man1/tabstore.1.gz | grep -q 'single-file table store'
test -f /usr/share/man/man1/tabstore-admin.1.gz && test -f /usr/share/doc/tabstore/copyright
zcat /usr/share/doc/tabstore/changelog.gz | head -1 | grep -q '^tabstore (.*; urgency='
test -f /usr/share/bash-completion/completions/tabstore
test -f /usr/share/bash-completion/completions/tabstore-admin
echo "deb: installed, quick start and tabstore-admin check run from /usr/bin"
# The library's packages: the examples on a database they make, the C one built with pkg-config
# against the installed header and library (found by the loader), the Python one run by python3.
cc -std=c99 -o "$work/people" "$(dirname "$0")/../examples/people.c" \
  $(pkg-config --cflags --libs tabstore)
"$work/people" "$work/library.db" | grep -qx '0: Ada, 36, London'
# The static library, linked into a C program with nothing but what pkg-config --static names.
cc -std=c99 -static -o "$work/people-static" "$(dirname "$0")/../examples/people.c" \
  $(pkg-config --static --cflags --libs tabstore)
"$work/people-static" "$work/static.db" | grep -qx '0: Ada, 36, London'
out=$(/usr/bin/python3 "$(dirname "$0")/../examples/people.py" "$work/library.db")
grep -qx '1: Grace, 45.5, London' <<<"$out"
test -f /usr/lib/x86_64-linux-gnu/cmake/tabstore/tabstoreConfig.cmake
echo "deb: the library's packages installed, the examples built and run against them"

mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$packages"/tabstore-*-win64.zip)
root=$(echo "$work"/zip/tabstore-*-win64)
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
/usr/lib/wine/wine64 "$root/bin/tabstore.exe" "$(winpath "$root/doc/examples/people.db")" \
  "$(winpath "$work/zip.txt")" select all from people
[ "$(cat "$work/zip.txt")" = "$expected" ] || { echo "unzipped tabstore.exe: wrong rows" >&2; exit 1; }
/usr/lib/wine/wine64 "$root/bin/tabstore-admin.exe" show "$(winpath "$root/doc/examples/people.db")" \
  people | grep -q 'Grace  *45.5  Arlington'
echo "zip: unpacked, tabstore.exe and tabstore-admin.exe run under wine"
# The library in the .zip: the C example built against its header and import library, run with
# tabstore.dll beside it on a database it makes.
x86_64-w64-mingw32-gcc -std=c99 -o "$root/bin/people.exe" "$(dirname "$0")/../examples/people.c" \
  -I"$root/include" -L"$root/lib" -ltabstore
test -f "$root/lib/libtabstore.a"
/usr/lib/wine/wine64 "$root/bin/people.exe" "$(winpath "$work/zip-library.db")" | tr -d '\r' |
  grep -qx '0: Ada, 36, London'
# The .zip's static library, linked as its pkg-config file says by the posix-thread compiler.
x86_64-w64-mingw32-gcc-posix -std=c99 -static -o "$work/people-static.exe" \
  "$(dirname "$0")/../examples/people.c" \
  $(PKG_CONFIG_LIBDIR="$root/lib/pkgconfig" pkg-config --static --cflags --libs tabstore)
/usr/lib/wine/wine64 "$work/people-static.exe" "$(winpath "$work/zip-static.db")" | tr -d '\r' |
  grep -qx '0: Ada, 36, London'
echo "zip: the C example built against tabstore.dll's import library and run under wine, and"
echo "     linked statically with the flags of the .zip's pkg-config file"

# The installer: silent, with the programs' folder put on every user's PATH, then run from where
# it installed, then uninstalled; nothing of it may be left in the prefix's files or registry.
wine=/usr/lib/wine/wine64
# No menu entries on the host for the start menu's links: wine's menu builder is off.
export WINEDLLOVERRIDES="winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
drive_c="$WINEPREFIX/drive_c"
installed="$drive_c/Program Files/tabstore"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
snapshot() {  # the prefix's files and every registry entry that names tabstore
  # An NSIS uninstaller runs from a copy in an ~nsu*.tmp folder of the user's temporary folder,
  # which it cannot remove while it runs: Windows removes the copy at its next start and leaves
  # the folder, empty. An empty one is not counted.
  (cd "$drive_c" && find . ! \( -path './users/*/Temp/~nsu*.tmp' -type d -empty \) | sort)
  $wine reg export HKLM "$work/hklm.reg" /y >/dev/null && $wine reg export HKCU "$work/hkcu.reg" /y >/dev/null
  iconv -f UTF-16LE -t UTF-8 "$work/hklm.reg" "$work/hkcu.reg" | tr -d '\r' | grep -i -e tabstore -e '~nsu' || true
}
snapshot >"$work/before.txt"
$wine "$(echo "$packages"/tabstore-*-win64.exe)" /S /PATH=all
for f in bin/tabstore.exe bin/tabstore-admin.exe doc/tabstore.html doc/tabstore-admin.html \
         doc/copyright.txt doc/examples/people.db Uninstall.exe; do
  test -f "$installed/$f" || { echo "installer: $f is missing" >&2; exit 1; }
done
$wine reg query "$environment" /v PATH | grep -q -F 'C:\Program Files\tabstore\bin' ||
  { echo "installer: bin is not on PATH" >&2; exit 1; }
# tabstore's words are split at spaces, so the example is read from a copy in a plain folder.
cp "$installed/doc/examples/people.db" "$work/installed.db"
$wine "$installed/bin/tabstore.exe" "$(winpath "$work/installed.db")" \
  "$(winpath "$work/installed.txt")" select all from people
[ "$(cat "$work/installed.txt")" = "$expected" ] || { echo "installed tabstore.exe: wrong rows" >&2; exit 1; }
# Found through PATH, as a user types it.
$wine cmd /c tabstore-admin check "$(winpath "$work/installed.db")" | grep -q ': clean'
echo "installer: installed silently, bin on PATH, both programs run from Program Files"

$wine "$installed/Uninstall.exe" /S
# The uninstaller runs from a copy in the temporary folder and returns at once; the copy is
# removed at the next start of Windows, which wineboot -r performs.
for _ in $(seq 120); do [ -e "$installed" ] || break; sleep 0.5; done
sleep 1
$wine wineboot -r >/dev/null 2>&1
snapshot >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" >"$work/left.txt"; then
  echo "uninstaller left this behind:" >&2
  cat "$work/left.txt" >&2
  exit 1
fi
if $wine reg query "$environment" /v PATH | grep -q -i tabstore; then
  echo "uninstaller: PATH still names tabstore" >&2
  exit 1
fi
echo "installer: uninstalled silently, nothing left in the files, the registry or PATH"
