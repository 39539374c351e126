#!/bin/sh
# Unpacks the source of a Debian source package into a folder, through apt-get source, as Debian
# publishes it and apt checks it (the hashes come from the signed index of the archive this
# machine already uses). The machine's apt setup is left as it is: its Debian archives are read
# as source archives into a private list folder.
# Usage: debian-source.sh PACKAGE[=VERSION] DEST
set -eu
package=$1 dest=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt downloads as its own user
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/get"
# The same archives as binary packages come from, as deb-src entries (one-line and deb822 forms).
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
done >"$work/sources.list.d/binary-as-source.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/sources.list.d/$(basename "$f")"
done
apt_private() {
  apt-get -q -o Dir::Etc::SourceList="$work/none" -o Dir::Etc::SourceParts="$work/sources.list.d" \
    -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" \
    -o Debug::NoLocking=true "$@"
}
# An archive without sources (a vendor's binary-only one) only warns; the download says whether
# the package was found.
apt_private update >"$work/update.log" 2>&1 || true
if ! (cd "$work/get" && apt_private source --download-only "$package" >"$work/get.log" 2>&1); then
  cat "$work/update.log" "$work/get.log" >&2
  exit 1
fi
dsc=$(ls "$work"/get/*.dsc)
if ! dpkg-source -x "$dsc" "$work/get/tree" >"$work/unpack.log" 2>&1; then
  cat "$work/unpack.log" >&2
  exit 1
fi
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$work/get/tree" "$dest"
