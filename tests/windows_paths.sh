#!/usr/bin/env bash
# Runs tabstore.exe under wine on what only the host can set up: a database reached through a
# mapped drive letter and through its real path at once, and one reached through a symbolic link.
# Rows must not be lost between the two paths, and the link must stay a link.
# Usage: windows_paths.sh TABSTORE_EXE EXAMPLES_DIR WORK_DIR   (WINEPREFIX set, wineserver running)
set -euo pipefail
exe=$1 examples=$2 work=$3
wine=/usr/lib/wine/wine64
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cp "$examples/people.db" "$work/a.db"
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

drive="$WINEPREFIX/dosdevices/y:"
ln -sfn "$work" "$drive"
trap 'rm -f "$drive"' EXIT
rounds=15
for i in $(seq "$rounds"); do
  $wine "$exe" 'Y:\a.db' 'Y:\unused' insert into people ViaDrive "$i" &
  $wine "$exe" "$(winpath "$work/a.db")" 'Y:\unused' insert into people ViaPath "$i" &
  wait
done
$wine "$exe" "$(winpath "$work/a.db")" "$(winpath "$work/all.txt")" select all from people
rows=$(wc -l <"$work/all.txt")
if [ "$rows" -ne $((5 + 2 * rounds)) ]; then
  echo "two paths to one file: $rows rows, expected $((5 + 2 * rounds))" >&2
  exit 1
fi

ln -s a.db "$work/link.db"
$wine "$exe" "$(winpath "$work/link.db")" 'Y:\unused' insert into people Linked 1 There
if [ ! -L "$work/link.db" ] || ! grep -q Linked "$work/a.db"; then
  echo "a save through a symbolic link replaced the link" >&2
  exit 1
fi
leftover=$(ls -A "$work" | grep -v -x -e a.db -e link.db -e all.txt || true)
if [ -n "$leftover" ]; then
  echo "left beside the database: $leftover" >&2
  exit 1
fi
echo "windows paths: $rows rows through two paths, the symbolic link kept"
