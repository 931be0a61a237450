# bash completion for velkscan: the long options, the values of --color,
# a path as the first parameter, then the switches.
_velkscan() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  local options='--help --version --repair --delete --all-files --color= --exit-code --json --full-paths --archives --threads= --shard= --backup= --move= --restore='
  # "=" breaks words: "--color=al" comes as "--color" "=" "al".
  if [[ $cur == = && $prev == --color ]]; then
    COMPREPLY=(auto always never)
    return
  fi
  if [[ $prev == = && ${COMP_WORDS[COMP_CWORD - 2]:-} == --color ]]; then
    mapfile -t COMPREPLY < <(compgen -W 'auto always never' -- "$cur")
    return
  fi
  # A directory after --backup=, --move= and --restore=.
  if [[ ( $cur == = && $prev == @(--backup|--move|--restore) ) ||
        ( $prev == = && ${COMP_WORDS[COMP_CWORD - 2]:-} == @(--backup|--move|--restore) ) ]]; then
    [[ $cur == = ]] && cur=
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    return
  fi
  # The parameters before the cursor, long options left out until "--".
  local i word count=0 ended=
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && ( $word == --?* || $word == = ) ]]; then
      :
    elif [[ -z $ended && $i -gt 1 && ${COMP_WORDS[i - 1]} == = ]]; then
      :  # the value of --color= (or of a directory option)
    else
      ((count++))
    fi
  done
  if [[ -z $ended && $cur == --* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --" -- "$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
    return
  fi
  if ((count == 0)); then
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  elif ((count <= 2)); then
    mapfile -t COMPREPLY < <(compgen -W '-r -d -a -k' -- "$cur")
  fi
}
complete -F _velkscan velkscan
