#!/usr/bin/env bash
# Runs the README's commands as written, in a fresh copy of the source tree, and the examples of
# both man pages; compares what they print with what the README shows. What a README block is,
# is said by its fence:
#   ```sh       run here, in order, each in a bash of its own, from the top of the copy; an
#               ```output block right after it is the end of what it printed (standard output),
#               byte for byte but for the CR of CR LF (tabstore's output files end lines so)
#   ```python   run here with python3, at that point of the order; ```output as for sh
#   ```sh last  run here after every other block (it removes what the blocks installed)
#   ```sh ci    a CI stage: each line is a command that .ci/run itself runs, as written
#   ```bat      a Windows batch file, run by cmd under wine in the Windows tests
#               (tests/tool_windows_test.cpp), not here
# ```output, ```text and a bare ``` hold no command. Any other fence fails the check, so that no
# command in the README goes unrun.
# HOME is a folder of the run, so that ~/.local is too, and ~/.local/bin is on PATH, as the README
# asks of its reader.
# Usage: readme_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work/src" "$work/home" "$work/blocks"
work=$(cd "$work" && pwd)
failures=0
fail() {
  echo "readme_check: $*" >&2
  failures=$((failures + 1))
}

# The tracked and new files, without build folders or anything git ignores.
(cd "$source_dir" && git ls-files -co --exclude-standard -z) |
  (cd "$source_dir" && xargs -0 cp --parents -t "$work/src" 2>/dev/null) || true

# Cut the README into numbered blocks: N.kind holds the body, N.output what the block shows.
awk -v dir="$work/blocks" '
  /^```/ && !inside {
    inside = 1; kind = substr($0, 4); gsub(/ /, "_", kind)
    if (kind != "output") n++
    file = sprintf("%s/%03d.%s", dir, n, kind == "" ? "plain" : kind)
    printf "" > file
    next
  }
  /^```$/ && inside { inside = 0; close(file); next }
  inside { print >> file }
' "$source_dir/README.md"

for f in "$work"/blocks/*; do
  case ${f##*/} in
    *.sh | *.sh_last | *.sh_ci | *.python | *.output | *.plain | *.text | *.bat) ;;
    *) fail "README block ${f##*/}: fenced as nothing this check knows; if it holds commands, run" \
      "them (here or in CI) and teach this check its fence" ;;
  esac
done

# CI stages: each line must be run by .ci/run as written (output may be sent elsewhere). The one
# exception is said here, with why, and printed on every run.
declare -A in_steps=(
  ["cmake --workflow --preset windows"]="its configure, build and test steps, with wine's server
    started between build and test"
)
for f in "$work"/blocks/*.sh_ci; do
  [ -e "$f" ] || continue
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    if grep -qE "^${line//./\\.}( |$)" "$source_dir/.ci/run"; then
      continue
    elif [ -n "${in_steps[$line]-}" ]; then
      echo "readme_check: NOTE: .ci/run runs '$line' as ${in_steps[$line]}" >&2
    else
      fail "README runs '$line' in a ci block, but .ci/run does not"
    fi
  done <"$f"
done

export HOME="$work/home"
export PATH="$HOME/.local/bin:$PATH"
cd "$work/src"

# Runs block f; compares with f's output block when there is one.
run_block() {
  local f=$1 n out got
  n=${f##*/}
  n=${n%%.*}
  out="$work/blocks/$n.output"
  got="$work/blocks/$n.got"
  echo "== README block $n (${f##*.})"
  sed 's/^/   | /' "$f"
  local status=0
  case $f in
    *.python) python3 "$f" >"$got" || status=$? ;;
    *) bash "$f" >"$got" || status=$? ;;  # as typed: a command's failure does not stop the next
  esac
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$got"
    fail "README block $n ended with status $status"
    return
  fi
  sed -i 's/\r$//' "$got"
  if [ -e "$out" ] && ! tail -c "$(wc -c <"$out")" "$got" | cmp -s - "$out"; then
    fail "README block $n printed something else than the README shows:"
    diff <(tail -n "$(wc -l <"$out")" "$got") "$out" >&2 || true
  fi
}

for f in $(ls "$work"/blocks/*.sh "$work"/blocks/*.python 2>/dev/null | sort); do
  run_block "$f"
done

# The man pages' examples, each line on its own, with the installed programs, in a folder of
# their own: tabstore-admin's make the database that tabstore's use.
mkdir "$work/man"
for page in tabstore-admin tabstore; do
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    echo "== man $page: $line"
    (cd "$work/man" && bash -eo pipefail -c "$line") >/dev/null ||
      fail "man page $page: '$line' ended with status $?"
  done < <(sed -n '/^\.SH EXAMPLES/,/^\.SH/{/^\.nf/,/^\.fi/{/^\.[a-z]/d;s/\\-/-/g;s/\\e/\\/g;p}}' \
    "$source_dir/docs/$page.1")
done

manifest="$work/src/build/release/install_manifest.txt"
for f in "$work"/blocks/*.sh_last; do
  [ -e "$f" ] || continue
  run_block "$f"
done
if [ -e "$manifest" ]; then
  while IFS= read -r file; do
    [ -e "$file" ] && fail "$file is still there after the README's removal"
  done <"$manifest"
fi

if [ "$failures" -gt 0 ]; then
  echo "readme_check: $failures failures" >&2
  exit 1
fi
echo "readme_check: every README block and man page example ran as shown"
