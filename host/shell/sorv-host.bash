# bash completion for sorv-host: its options, its commands and their words,
# and the setting keys of "get" and "set".

# The keys that can be set, as the host lists them; the host runs on a data
# folder of its own in a temporary folder, so that completing never creates
# or changes the user's.
_sorv_host_keys() {
  local host=$1 dir
  # The command as typed: a leading "~/" is not expanded in it yet.
  [[ $host == "~/"* ]] && host=$HOME/${host#"~/"}
  dir=$(mktemp -d 2>/dev/null) || return
  "$host" --data "$dir/data" --quiet --format tsv keys 2>/dev/null |
    cut -f1
  rm -rf -- "$dir"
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
  local commands="register unregister get set keys snmp ipp pavlix wsd wsd-off
    demo help quit exit serve"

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

  if [ "$start" -eq 0 ]; then
    if [ "$ended" -eq 0 ] && [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local command=${words[start]}
  local position=$((cword - start))
  case $command in
    serve)
      # Its own options, after its word.
      case $prev in
        -p | --snmp-port | -a | --snmp-address | -r | --snmp-trap-receiver | \
          --wsd-http-port)
          ;;
        -w | --wsd-interface)
          COMPREPLY=($(compgen -W "off $(ls /sys/class/net 2>/dev/null)" \
            -- "$cur"))
          ;;
        *)
          COMPREPLY=($(compgen -W "-p --snmp-port -a --snmp-address -r
            --snmp-trap-receiver -w --wsd-interface --wsd-http-port -h
            --help" -- "$cur"))
          ;;
      esac
      ;;
    snmp)
      [ "$position" -eq 1 ] && COMPREPLY=($(compgen -W "alerts channels
        listen notify set get vars port" -- "$cur"))
      ;;
    ipp)
      [ "$position" -eq 1 ] && COMPREPLY=($(compgen -W "set" -- "$cur"))
      ;;
    pavlix)
      [ "$position" -eq 1 ] &&
        COMPREPLY=($(compgen -W "text flags count" -- "$cur"))
      ;;
    wsd)
      if [ "$position" -eq 1 ]; then
        COMPREPLY=($(compgen -W "discovery status get set keys key find
          interval" -- "$cur"))
      elif [ "$position" -eq 2 ] &&
        [ "${words[start + 1]}" = discovery ]; then
        COMPREPLY=($(compgen -W "on off" -- "$cur"))
      fi
      ;;
    get)
      COMPREPLY=($(compgen -W "$(_sorv_host_keys "${COMP_WORDS[0]}")" \
        -- "$cur"))
      ;;
    set)
      # KEY= and the value next, without a blank in between; nothing is
      # offered for the value.
      [[ $cur == *=* ]] && return
      COMPREPLY=($(compgen -W "$(_sorv_host_keys "${COMP_WORDS[0]}")" \
        -S = -- "$cur"))
      compopt -o nospace 2>/dev/null
      ;;
  esac
}

complete -F _sorv_host sorv-host
