# bash completion for sorv-host: its options, its commands and their words,
# and the setting keys of "get" and "set".

# The keys that can be set, as the host lists them; the host runs on a data
# folder of its own in a temporary folder, so that completing never creates
# or changes the user's.
_sorv_host_keys() {
  local host=$1 dir
  dir=$(mktemp -d 2>/dev/null) || return
  "$host" --data "$dir/data" --quiet --format tsv keys 2>/dev/null |
    cut -f1
  rm -rf -- "$dir"
}

_sorv_host() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}

  local options="-d --data -w --web-root -l --library -t --trace -f --file
    --format -q --quiet -h --help -V --version"
  local commands="register unregister get set keys snmp ipp pavlix wsd wsd-off
    demo help quit exit serve"

  # The value of an option.
  case $prev in
    -d | --data | -w | --web-root)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    -l | --library | -f | --file)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -t | --trace)
      COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W "text tsv json" -- "$cur"))
      return
      ;;
  esac

  # Where the current command starts: after the options, or after the last
  # ";" word. Options are offered only before the first command word.
  local i word start=0 ended=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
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

  local command=${COMP_WORDS[start]}
  local position=$((COMP_CWORD - start))
  case $command in
    serve)
      # Its own options, after its word.
      case $prev in
        -p | --snmp-port | -a | --snmp-address | -r | --snmp-trap-receiver)
          ;;
        *)
          COMPREPLY=($(compgen -W "-p --snmp-port -a --snmp-address -r
            --snmp-trap-receiver -h --help" -- "$cur"))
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
        [ "${COMP_WORDS[start + 1]}" = discovery ]; then
        COMPREPLY=($(compgen -W "on off" -- "$cur"))
      fi
      ;;
    get)
      COMPREPLY=($(compgen -W "$(_sorv_host_keys "${COMP_WORDS[0]}")" \
        -- "$cur"))
      ;;
    set)
      # KEY= and the value next, without a blank in between.
      COMPREPLY=($(compgen -W "$(_sorv_host_keys "${COMP_WORDS[0]}")" \
        -S = -- "$cur"))
      compopt -o nospace 2>/dev/null
      ;;
  esac
}

complete -F _sorv_host sorv-host
