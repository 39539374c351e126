#!/usr/bin/env bash
# Installs the packages that `cmake --workflow --preset package` made and runs what they
# installed: the .deb with dpkg (both programs, the man pages, the example) and the Windows .zip
# unpacked and run under wine. Removes the .deb again.
# Usage: package_check.sh PACKAGES_DIR WORK_DIR   (as root; WINEPREFIX set, wineserver running)
set -euo pipefail
packages=$(cd "$1" && pwd) work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
expected=$'Ada 36 London\r\nGrace 45.5 Arlington\r\nLinus 28 Helsinki\r\nMargaret 33 Boston\r\nKen 41 Berkeley\r'

dpkg -i "$packages"/tabstore_*_amd64.deb >/dev/null
trap 'dpkg -r tabstore >/dev/null' EXIT
example=/usr/share/doc/tabstore/examples/people.db
/usr/bin/tabstore "$example" "$work/people.txt" select all from people
[ "$(cat "$work/people.txt")" = "$expected" ] || { echo "installed tabstore: wrong rows" >&2; exit 1; }
/usr/bin/tabstore-admin check "$example" | grep -q ': clean$'
/usr/bin/tabstore-admin --version | grep -q '^tabstore-admin '
test -f /usr/share/man/man1/tabstore.1 && test -f /usr/share/man/man1/tabstore-admin.1
echo "deb: installed, quick start and tabstore-admin check run from /usr/bin"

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
