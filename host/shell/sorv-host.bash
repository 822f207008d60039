# bash completion for sorv-host: its options and their values; the
# commands, their words and the setting keys come from the host itself
# ("sorv-host --complete"), from its command table, as the prompt's TAB
# does, so that this script keeps no list of commands of its own.

# What may complete the last of the words given: the host prints "words"
# or "files", then the words, one a line. It reads and creates nothing.
_sorv_host_words() {
  local host=$1
  shift
  # The command as typed: a leading "~/" is not expanded in it yet.
  [[ $host == "~/"* ]] && host=$HOME/${host#"~/"}
  "$host" --complete -- "$@" 2>/dev/null
}

_sorv_host() {
  # bash splits "--data=DIR" and "KEY=VALUE" at the "=" (COMP_WORDBREAKS);
  # WORDS glues the pieces together again, so that they are the host's own
  # words. CUR is the word being typed, VALUE the part of it after its last
  # "=", which is what bash replaces with what is offered.
  local -a words=()
  local i cword=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    if ((i > 0)) &&
      [[ ${COMP_WORDS[i]} == "=" || ${COMP_WORDS[i - 1]} == "=" ]]; then
      words[${#words[@]} - 1]+=${COMP_WORDS[i]}
    else
      words+=("${COMP_WORDS[i]}")
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  local cur=${words[cword]} prev="" value
  [ "$cword" -gt 0 ] && prev=${words[cword - 1]}
  value=${cur##*=}

  local options="-d --data -w --web-root -l --library -t --trace -f --file
    --format -q --quiet -h --help -V --version"

  # The value of an option, as the next word or after "--name=".
  local option=$prev
  [[ $cur == --*=* ]] && option=${cur%%=*}
  case $option in
    -d | --data | -w | --web-root)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$value")
      return
      ;;
    -l | --library | -f | --file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$value")
      return
      ;;
    -t | --trace)
      COMPREPLY=($(compgen -W "0 1 2 3" -- "$value"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W "text tsv json" -- "$value"))
      return
      ;;
  esac

  # Where the current command starts: after the options, or after the last
  # ";" word. Options are offered only before the first command word.
  local i word start=0 ended=0
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if [ "$start" -eq 0 ] && [ "$ended" -eq 0 ]; then
      case $word in
        --) ended=1; continue ;;
        -d | --data | -w | --web-root | -l | --library | -t | --trace | \
          -f | --file | --format)
          ((i++)); continue ;;
        -*) continue ;;
      esac
    fi
    case $word in
      ";" | "';'" | '";"' | '\;') start=0; ended=1 ;;
      *) [ "$start" -eq 0 ] && start=$i ;;
    esac
  done

  if [ "$start" -eq 0 ] && [ "$ended" -eq 0 ] && [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # serve's own options, after its word.
  if [ "$start" -ne 0 ] && [ "${words[start]}" = serve ]; then
    case $prev in
      -p | --snmp-port | -a | --snmp-address | -r | --snmp-trap-receiver | \
        --ipp-port | --ipp-address | --wsd-http-port) ;;
      -w | --wsd-interface)
        COMPREPLY=($(compgen -W "off $(ls /sys/class/net 2>/dev/null)" \
          -- "$cur"))
        ;;
      *)
        COMPREPLY=($(compgen -W "-p --snmp-port -a --snmp-address -r
          --snmp-trap-receiver -w --wsd-interface --wsd-http-port
          --ipp-port --ipp-address -h --help" -- "$cur"))
        ;;
    esac
    return
  fi

  # The command's words so far, and the one being typed.
  local -a typed=("$cur")
  [ "$start" -ne 0 ] && typed=("${words[@]:start:cword-start}" "$cur")
  local -a answer=()
  mapfile -t answer < <(_sorv_host_words "${COMP_WORDS[0]}" "${typed[@]}")
  [ ${#answer[@]} -eq 0 ] && return
  if [ "${answer[0]}" = files ]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  # After "KEY=" comes the value, without a blank in between.
  COMPREPLY=("${answer[@]:1}")
  [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
  # bash puts in only what follows the last "=" of the word.
  if [[ $cur == *=* ]]; then
    local i
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]=${COMPREPLY[i]#"${cur%=*}="}
    done
  fi
}

complete -F _sorv_host sorv-host
