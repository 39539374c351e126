#!/usr/bin/env bash
# Drives the bash completion of both programs as bash would, on a small database, and checks what
# it offers; and that tabstore-admin's completion knows exactly the commands and options that
# tabstore-admin --help lists.
# Usage: completion_test.sh TABSTORE TABSTORE_ADMIN SOURCE_DIR
set -uo pipefail
export LC_ALL=C
bin=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$bin" "$work"' EXIT
ln -s "$(realpath "$1")" "$bin/tabstore"
ln -s "$(realpath "$2")" "$bin/tabstore-admin"
export PATH="$bin:$PATH"
source "$(realpath "$3")/completions/tabstore.bash"
source "$(realpath "$3")/completions/tabstore-admin.bash"
cd "$work"
tabstore-admin create shop.db --table people name:text age:number city:text \
  --table PETS name:text kind:text >/dev/null
failures=0

# The candidates bash would get for the last word of line, with the cursor at its end, sorted and
# joined by spaces.
offered() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  case ${COMP_WORDS[0]} in
    tabstore) _tabstore 2>/dev/null ;;
    tabstore-admin) _tabstore_admin 2>/dev/null ;;
  esac
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local line=$1 want=$2 got
  got=$(offered "$line")
  if [[ $got != "$want" ]]; then
    echo "completing '$line': offered '$got', expected '$want'" >&2
    failures=$((failures + 1))
  fi
}

# tabstore: files first (bash's own), then the command word and the words each command takes.
expect 'tabstore ' ''
expect 'tabstore shop.db out.txt ' 'insert remove select'
expect 'tabstore shop.db out.txt s' 'select'
expect 'tabstore shop.db out.txt select ' 'all'
expect 'tabstore shop.db out.txt select all ' 'from'
expect 'tabstore shop.db out.txt select all from ' 'PETS people'
expect 'tabstore shop.db out.txt select all from p' 'people'
expect 'tabstore shop.db out.txt SELECT all from people ' 'where'
expect 'tabstore shop.db out.txt select all from people where ' 'age city name'
expect 'tabstore shop.db out.txt select all from pets where k' 'kind'
expect 'tabstore shop.db out.txt select all from people where city ' '='
expect 'tabstore shop.db out.txt select all from people where city = ' ''
expect 'tabstore shop.db out.txt remove ' 'row'
expect 'tabstore shop.db out.txt remove row 0 ' 'from'
expect 'tabstore shop.db out.txt remove row 0 from ' 'PETS people'
expect 'tabstore shop.db out.txt insert ' 'into'
expect 'tabstore shop.db out.txt insert into ' 'PETS people'
expect 'tabstore shop.db out.txt insert into people ' ''
expect 'tabstore missing.db out.txt insert into ' ''

# tabstore-admin: commands, options, tables and columns, the types after COLUMN:.
commands='add-column add-table check create drop-column drop-table export import recover show'
expect 'tabstore-admin ' "--help --version $commands"
expect 'tabstore-admin dr' 'drop-column drop-table'
expect 'tabstore-admin show ' ''
expect 'tabstore-admin show shop.db ' 'PETS people'
expect 'tabstore-admin show shop.db --limit ' ''
expect 'tabstore-admin show --limit 5 shop.db p' 'people'
expect 'tabstore-admin drop-column shop.db people ' 'age city name'
expect 'tabstore-admin drop-column shop.db pets k' 'kind'
expect 'tabstore-admin add-column shop.db people weight:' 'number text'
expect 'tabstore-admin add-column shop.db people weight:t' 'text'
expect 'tabstore-admin create new.db --table t a:n' 'number'
expect 'tabstore-admin create new.db --table t ' ''
expect 'tabstore-admin create new.db --' '--force --help --table'
expect 'tabstore-admin export shop.db people --format ' 'csv jsonl tsv'
expect 'tabstore-admin import shop.db people --format ' 'csv jsonl tsv'
expect 'tabstore-admin export shop.db people --encoding ' 'latin1 surrogateescape utf-8'
expect 'tabstore-admin import shop.db people in.jsonl --format jsonl --encoding u' 'utf-8'
expect 'tabstore-admin import shop.db --encoding latin1 ' 'PETS people'
expect 'tabstore-admin import shop.db ' 'PETS people'
expect 'tabstore-admin import shop.db people ' ''
expect 'tabstore-admin export shop.db people out.csv --e' '--encoding --escape-formulas'
expect 'tabstore-admin recover damaged.db new.db --' '--force --help --report'

# What completion offers is what --help lists: every command, and each command's long options.
listed=$(tabstore-admin --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }' |
  sort | tr '\n' ' ' | sed 's/ $//')
[[ $listed == "$commands" ]] || {
  echo "tabstore-admin --help lists '$listed'; completion knows '$commands'" >&2
  failures=$((failures + 1))
}
for command in $commands; do
  helped=$(tabstore-admin "$command" --help | grep -oE -- '--[a-z-]+' | sort -u | tr '\n' ' ' |
    sed 's/ $//')
  expect "tabstore-admin $command shop.db --" "$helped"
done

if ((failures > 0)); then
  echo "$failures completions differ" >&2
  exit 1
fi
echo "completion: every case offered what it should"
