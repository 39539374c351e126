#!/usr/bin/env bash
# Runs the same commands with two tabstore executables (say the Linux one and the Windows one
# under wine) on copies of the same databases, and fails unless every exit status, output file
# and database file is byte for byte the same.
# Usage: compare_platforms.sh EXAMPLES_DIR WORK_DIR 'COMMAND A' 'COMMAND B'
set -euo pipefail
set -f  # the words are split, never globbed
examples=$1 work=$2 a=$3 b=$4

runs=(
  "select all from people"
  "select * from people where city = on"
  "select * from people where age = 45.5"
  "select * from people where name = 1"
  "select * from nosuch"
  "insert into people Barbara 52 Pittsburgh"
  "insert into people Edsger 1e3 Austin surplus"
  "insert into people 7th -INF"
  "insert into pets Nemo fish"
  "remove row 1 from people"
  "remove row 99 from pets"
  "select all from people"
  "select all from pets"
)

rm -rf "$work"
for side in a b; do
  mkdir -p "$work/$side"
  cp "$examples/people.db" "$work/$side/people.db"
  (
    cd "$work/$side"
    cmd=$a
    [ "$side" = b ] && cmd=$b
    i=0
    for words in "${runs[@]}"; do
      # shellcheck disable=SC2086 # the words are meant to split
      status=0
      $cmd people.db "out$i.txt" $words || status=$?
      echo "$i $((status & 255))" >>statuses.txt
      i=$((i + 1))
    done
  )
done
diff -r "$work/a" "$work/b"
echo "compare: ${#runs[@]} runs, $(ls "$work/a" | wc -l) files identical"
