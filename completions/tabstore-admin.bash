# bash completion for tabstore-admin: its commands, their options, files, and the database's table
# and column names (read with tabstore-admin itself), and the types after COLUMN:.

_tabstore_admin_names() {
  local db=${1/#\~/$HOME} table=${2-} line name rest column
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
      for column in $rest; do
        column=${column# }
        printf '%s\n' "${column%% *}"
      done
      return
    fi
  done < <("${_tabstore_admin_program:-tabstore-admin}" show "$db" --schema 2>/dev/null)
}

_tabstore_admin() {
  # The words up to the cursor, split at spaces only: bash would also split at the colon of
  # COLUMN:TYPE.
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -ra words <<<"$line"
  local cur=''
  [[ $line == *[[:space:]] ]] || { cur=${words[-1]}; unset 'words[-1]'; }
  _tabstore_admin_program=${words[0]}
  COMPREPLY=()
  local commands='create add-table drop-table add-column drop-column show check import export recover'
  if ((${#words[@]} == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi
  local command=${words[1]} options='' valued='' i word prev=${words[-1]}
  case $command in
    create) options='--table --force --help' ;;
    show) options='--limit --from --schema --help' valued='--limit|-n|--from' ;;
    recover) options='--force --report --help' valued='--report' ;;
    import) options='--format --delimiter --encoding --help' valued='--format|--delimiter|-d|--encoding' ;;
    export)
      options='--format --delimiter --escape-formulas --encoding --help'
      valued='--format|--delimiter|-d|--encoding'
      ;;
    *) options='--help' ;;
  esac
  # Positional words so far, not counting options and the values they take.
  local -a positional=()
  local table_words=0
  for ((i = 2; i < ${#words[@]}; ++i)); do
    word=${words[i]}
    if [[ $word == --table || $word == -t ]]; then
      table_words=1
      continue
    fi
    if [[ $word == -* ]]; then
      [[ -n $valued && $word =~ ^($valued)$ ]] && ((++i))
      continue
    fi
    ((table_words > 0)) && { ((++table_words)); continue; }
    positional+=("$word")
  done
  local candidates='' files=0
  if [[ -n $valued && $prev =~ ^($valued)$ ]]; then
    case $prev in
      --report) files=1 ;;
      --format) candidates='csv tsv jsonl' ;;
      --encoding) candidates='surrogateescape utf-8 latin1' ;;
      --delimiter | -d) candidates='tab ,' ;;
    esac
  elif [[ $cur == -* ]]; then
    candidates=$options
  elif [[ $cur == *:* ]]; then
    # COLUMN:TYPE; bash replaces only what follows the colon.
    mapfile -t COMPREPLY < <(compgen -W 'number text' -- "${cur##*:}")
    return
  elif ((table_words > 1)); then
    return  # a column of a table that create is making: nothing to offer
  else
    local db=${positional[0]-} n=${#positional[@]}
    case $command:$n in
      *:0) files=1 ;;
      drop-table:1 | add-column:1 | drop-column:1 | show:1 | import:1 | export:1)
        candidates=$(_tabstore_admin_names "$db")
        ;;
      drop-column:2) candidates=$(_tabstore_admin_names "$db" "${positional[1]}") ;;
      import:2 | export:2 | recover:1) files=1 ;;
    esac
  fi
  if ((files)); then
    compopt -o default 2>/dev/null
    return
  fi
  local IFS=$'\n'
  mapfile -t COMPREPLY < <(compgen -W "${candidates// /$'\n'}" -- "$cur")
}
complete -F _tabstore_admin tabstore-admin tabstore-admin.exe
