#!/usr/bin/env bash
# Installs the packages that `cmake --workflow --preset package` made and runs what they
# installed: the .deb with dpkg (both programs, the man pages, the example), the .tar.gz unpacked,
# the Windows .zip unpacked and run under wine, and the Windows installer run silently under wine,
# its programs run from where it put them, then uninstalled, with the programs' folder on every
# user's PATH and on this user's. Each holds the README and the documents of docs/, and every
# relative link in every document it holds leads to a file it holds. Removes the .deb again.
# Usage: package_check.sh PACKAGES_DIR WORK_DIR   (as root; WINEPREFIX set, wineserver running)
set -euo pipefail
packages=$(cd "$1" && pwd) work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
expected=$'Ada 36 London\r\nGrace 45.5 Arlington\r\nLinus 28 Helsinki\r\nMargaret 33 Boston\r\nKen 41 Berkeley\r'
source=$(cd "$(dirname "$0")/.." && pwd)

# The README and the documents it links to, in docs/ beside it as in the source tree.
guides=(file-format journal-format durability recover performance library)
check_documents() {  # WHAT FOLDER
  local f
  for f in README.md "${guides[@]/%/.md}"; do
    [ "$f" = README.md ] || f=docs/$f
    test -f "$2/$f" || { echo "$1: $f is missing" >&2; exit 1; }
  done
}
# Every relative link (inline, [text](target), or a reference, [name]: target) in every Markdown
# file under the folders leads to a file or folder that is there.
check_links() {  # WHAT FOLDER...
  local what=$1 md target count=0 documents=0
  shift
  while IFS= read -r -d '' md; do
    documents=$((documents + 1))
    while IFS= read -r target; do
      target=${target%%#*}
      case $target in '' | *:* | /*) continue ;; esac  # within the page, a URL, an absolute path
      count=$((count + 1))
      [ -e "$(dirname "$md")/$target" ] ||
        { echo "$what: ${md#"$1"/} links to $target, which is not there" >&2; exit 1; }
    done < <(grep -oE '\]\([^)[:space:]]+|^ {0,3}\[[^]]+\]: *[^[:space:]]+' "$md" |
      sed -E 's/^\]\(//; s/^ *\[[^]]+\]: *//; s/^<(.*)>$/\1/')
  done < <(find "$@" -name '*.md' -print0)
  [ "$count" -gt 0 ] || { echo "$what: no relative link found in $documents documents" >&2; exit 1; }
  echo "$what: $count relative links in $documents documents, each to a file that is there"
}
check_links "source tree" "$source/README.md" "$source/CHANGELOG.md" "$source/docs"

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
check_documents deb /usr/share/doc/tabstore
for f in library file-format journal-format durability; do
  test -f "/usr/share/doc/libtabstore-dev/$f.md" || { echo "deb: libtabstore-dev lacks $f.md" >&2; exit 1; }
done
check_links deb "${debs[@]/#//usr/share/doc/}"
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

mkdir "$work/tgz"
tar -xzf "$(echo "$packages"/tabstore-*-Linux-*.tar.gz)" -C "$work/tgz"
check_documents tar.gz "$(echo "$work"/tgz/tabstore-*/share/doc/tabstore)"
check_links tar.gz "$work/tgz"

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
check_documents zip "$root/doc"
check_links zip "$root"
# tabstore.dll's version resource: each name of its string table followed by its value.
version=${root##*/tabstore-}
version=${version%-win64}
resource=$(strings -el "$root/bin/tabstore.dll")
for pair in "FileVersion=$version" "ProductVersion=$version" ProductName=tabstore \
            "CompanyName=The tabstore developers" OriginalFilename=tabstore.dll; do
  value=$(grep -A1 -x -F "${pair%%=*}" <<<"$resource" | sed -n 2p)
  [ "$value" = "${pair#*=}" ] ||
    { echo "zip: tabstore.dll's ${pair%%=*} is '$value', not '${pair#*=}'" >&2; exit 1; }
done
echo "zip: tabstore.dll carries version $version, product and maker in its version resource"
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
user_environment='HKCU\Environment'
bin='C:\Program Files\tabstore\bin'
snapshot() {  # the prefix's files and every registry entry that names tabstore
  # An NSIS uninstaller runs from a copy in an ~nsu*.tmp folder of the user's temporary folder,
  # which it cannot remove while it runs: Windows removes the copy at its next start and leaves
  # the folder, empty. An empty one is not counted.
  (cd "$drive_c" && find . ! \( -path './users/*/Temp/~nsu*.tmp' -type d -empty \) | sort)
  $wine reg export HKLM "$work/hklm.reg" /y >/dev/null && $wine reg export HKCU "$work/hkcu.reg" /y >/dev/null
  iconv -f UTF-16LE -t UTF-8 "$work/hklm.reg" "$work/hkcu.reg" | tr -d '\r' | grep -i -e tabstore -e '~nsu' || true
}
path_value() {  # KEY: the type and text of its PATH value, "absent" when it has none
  local out
  out=$($wine reg query "$1" /v PATH 2>/dev/null) || { echo absent; return; }
  tr -d '\r' <<<"$out" | sed -nE 's/^ {4}path {4}//Ip'
}
expect_path() {  # WHAT KEY EXPECTED
  local value
  value=$(path_value "$2")
  [ "$value" = "$3" ] || { echo "$1: PATH of $2 is '$value', not '$3'" >&2; exit 1; }
}
install() { $wine "$(echo "$packages"/tabstore-*-win64.exe)" /S "/PATH=$1"; }
uninstall() {
  $wine "$installed/Uninstall.exe" /S
  # The uninstaller runs from a copy in the temporary folder and returns at once; the copy is
  # removed at the next start of Windows, which wineboot -r performs.
  for _ in $(seq 120); do [ -e "$installed" ] || break; sleep 0.5; done
  sleep 1
  $wine wineboot -r >/dev/null 2>&1
  [ ! -e "$installed" ] || { echo "uninstaller: $installed is still there" >&2; exit 1; }
}

snapshot >"$work/before.txt"
machine_path=$(path_value "$environment")
[ "$machine_path" != absent ] || { echo "wine: the machine has no PATH" >&2; exit 1; }
expect_path "before the installer" "$user_environment" absent
# This user's PATH is made and changed below: none is left, whatever happens.
trap 'dpkg -r "${debs[@]}" >/dev/null; $wine reg delete "$user_environment" /v PATH /f >/dev/null 2>&1 || true' EXIT
install all
for f in bin/tabstore.exe bin/tabstore-admin.exe doc/tabstore.html doc/tabstore-admin.html \
         doc/copyright.txt doc/examples/people.db Uninstall.exe; do
  test -f "$installed/$f" || { echo "installer: $f is missing" >&2; exit 1; }
done
$wine reg query "$environment" /v PATH | grep -q -F 'C:\Program Files\tabstore\bin' ||
  { echo "installer: bin is not on PATH" >&2; exit 1; }
expect_path "installer for every user" "$environment" "$machine_path;$bin"
expect_path "installer for every user" "$user_environment" absent
check_documents installer "$installed/doc"
check_links installer "$installed"
# tabstore's words are split at spaces, so the example is read from a copy in a plain folder.
cp "$installed/doc/examples/people.db" "$work/installed.db"
$wine "$installed/bin/tabstore.exe" "$(winpath "$work/installed.db")" \
  "$(winpath "$work/installed.txt")" select all from people
[ "$(cat "$work/installed.txt")" = "$expected" ] || { echo "installed tabstore.exe: wrong rows" >&2; exit 1; }
# Found through PATH, as a user types it.
$wine cmd /c tabstore-admin check "$(winpath "$work/installed.db")" | grep -q ': clean'
echo "installer: installed silently, bin on PATH, both programs run from Program Files"

uninstall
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
expect_path "uninstaller for every user" "$environment" "$machine_path"
expect_path "uninstaller for every user" "$user_environment" absent
echo "installer: uninstalled silently, nothing left in the files, the registry or PATH"

# This user's PATH, which the installer makes when there is none: the uninstaller removes the
# value again rather than leave it empty.
install user
expect_path "installer for this user" "$user_environment" "REG_EXPAND_SZ    $bin"
expect_path "installer for this user" "$environment" "$machine_path"
uninstall
snapshot >"$work/after-user.txt"
diff "$work/before.txt" "$work/after-user.txt" >&2 || { echo "uninstaller left this behind" >&2; exit 1; }
expect_path "uninstaller for this user" "$user_environment" absent
expect_path "uninstaller for this user" "$environment" "$machine_path"
# Its own entry and no other goes, wherever it is by then; an entry that only begins like it stays.
others='C:\one;C:\Program Files\tabstore\bin\extra'
$wine reg add "$user_environment" /v PATH /t REG_EXPAND_SZ /d "$others" /f >/dev/null
install user
expect_path "installer for this user" "$user_environment" "REG_EXPAND_SZ    $others;$bin"
$wine reg add "$user_environment" /v PATH /t REG_EXPAND_SZ /d "$others;$bin;C:\three" /f >/dev/null
uninstall
expect_path "uninstaller for this user" "$user_environment" "REG_EXPAND_SZ    $others;C:\three"
expect_path "uninstaller for this user" "$environment" "$machine_path"
$wine reg delete "$user_environment" /v PATH /f >/dev/null
echo "installer: for this user, PATH made and removed again, or the other entries kept as they were"
