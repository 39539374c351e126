# bash completion for tabstore: DATABASE OUTPUT COMMAND WORDS...
# Completes the files, the command word, the words a command expects, and the database's table and
# column names (read with tabstore-admin, when it is installed).

# The names of the database's tables (with no second argument) or of a table's columns.
_tabstore_names() {
  local db=${1/#\~/$HOME} table=${2-} line name rest
  command -v tabstore-admin >/dev/null 2>&1 || return
  while IFS= read -r line; do
    [[ $line == "table "* ]] || continue
    line=${line#table }
    name=${line%% *}
    if [[ -z $table ]]; then
      printf '%s\n' "$name"
    elif [[ ${name,,} == "${table,,}" ]]; then
      rest=${line#* (}
      rest=${rest%), *}
      local IFS=','
      local column
      for column in $rest; do
        column=${column# }
        printf '%s\n' "${column%% *}"
      done
      return
    fi
  done < <(tabstore-admin show "$db" --schema 2>/dev/null)
}

_tabstore() {
  local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
  COMPREPLY=()
  if ((cword <= 2)); then
    compopt -o default 2>/dev/null
    return
  fi
  if ((cword == 3)); then
    mapfile -t COMPREPLY < <(compgen -W 'select remove insert' -- "$cur")
    return
  fi
  local db=${COMP_WORDS[1]} command=${COMP_WORDS[3],,} words=''
  case $command in
    select)
      # select _ _ TABLE _ COLUMN _ VALUE
      case $cword in
        4) words='all' ;;
        5) words='from' ;;
        6) words=$(_tabstore_names "$db") ;;
        7) words='where' ;;
        8) words=$(_tabstore_names "$db" "${COMP_WORDS[6]}") ;;
        9) words='=' ;;
      esac
      ;;
    remove)
      # remove _ INDEX _ TABLE
      case $cword in
        4) words='row' ;;
        6) words='from' ;;
        7) words=$(_tabstore_names "$db") ;;
      esac
      ;;
    *)
      # anything else inserts: WORD _ TABLE VALUE...
      case $cword in
        4) words='into' ;;
        5) words=$(_tabstore_names "$db") ;;
      esac
      ;;
  esac
  local IFS=$'\n'
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _tabstore tabstore tabstore.exe
