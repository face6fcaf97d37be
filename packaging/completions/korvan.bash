# bash completion for korvan: its options, and archive names (*.zip in any
# case, and directories) for the template; with -l, archives of every format
# long-name mode reads.
_korvan() {
  local cur prev words cword
  _init_completion || return

  local long_names=0 options_end=0 i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --) options_end=1 ;;
      -l | --long-names) long_names=1 ;;
      -[!-]*) [[ "${words[i]}" == *l* ]] && long_names=1 ;;
    esac
  done

  if ((!options_end)) && [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W '-t -T --test -v -V --verify -f -F --force -d -D --delete
      -l --long-names --content --crc --trash --json --summary -h --help --version --' -- "$cur"))
    return
  fi
  # Slash options stand after the template in DOS mode; with -l a word that
  # begins with a slash is a path.
  if ((!options_end && !long_names)) && [[ "$cur" == / || "$cur" == /[TtVvFfDd] ]]; then
    COMPREPLY=($(compgen -W '/T /V /F /D' -- "${cur^^}"))
    return
  fi
  if ((long_names)); then
    # The endings of the formats long-name mode reads, in any case.
    _filedir '@([zZ][iI][pP]|[jJ][aA][rR]|[tT][aA][rR]|[tT][gG][zZ]|[gG][zZ]|[tT][bB][zZ]|[tT][bB][zZ]2|[bB][zZ]2|[tT][xX][zZ]|[xX][zZ]|[tT][zZ][sS][tT]|[zZ][sS][tT]|[lL][zZ]|[lL][zZ][mM][aA]|[lL][zZ]4|[zZ]|7[zZ]|[rR][aA][rR]|[cC][pP][iI][oO]|[iI][sS][oO]|[cC][aA][bB]|[lL][hH][aA]|[lL][zZ][hH]|[aA]|[dD][eE][bB]|[rR][pP][mM]|[wW][aA][rR][cC])'
  else
    _filedir '[zZ][iI][pP]'
  fi
}
complete -F _korvan korvan
