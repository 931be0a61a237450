# bash completion for velkscan: the long options, the values of --color,
# the switches for a word that begins with one "-", and paths anywhere
# (only paths after "--").
_velkscan() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  local options='--help --version --repair --delete --all-files --color --color= --exit-code --json --full-paths --archives --threads --files-from --files-from= --null --exclude= --one-file-system --shard --shard= --backup --backup= --move --move= --restore --restore='
  local switches='-r -d -a -k -remove -delete -all -kill -h -0'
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
  if [[ $prev == @(--backup|--move|--restore) ||
        ( $cur == = && $prev == @(--backup|--move|--restore) ) ||
        ( $prev == = && ${COMP_WORDS[COMP_CWORD - 2]:-} == @(--backup|--move|--restore) ) ]]; then
    [[ $cur == = ]] && cur=
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    return
  fi
  # The list of --files-from: a file name.
  if [[ $prev == --files-from || ( $prev == = && ${COMP_WORDS[COMP_CWORD - 2]:-} == --files-from ) ]]; then
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  # The value of --threads, "=" or the next word: a number, nothing to offer.
  if [[ $prev == --threads || ( $prev == = && ${COMP_WORDS[COMP_CWORD - 2]:-} == --threads ) ]]; then
    COMPREPLY=()
    return
  fi
  local i ended=
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && ended=1
  done
  if [[ -z $ended && $cur == --* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --" -- "$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
    return
  fi
  if [[ -z $ended && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$switches" -- "$cur")
    return
  fi
  compopt -o filenames
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _velkscan velkscan
