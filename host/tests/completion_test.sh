#!/usr/bin/env bash
# The bash completion script, as bash uses it: registered with `complete`,
# and the words it offers for a command line being typed, from `compgen`
# through the completion function.
# Usage: completion_test.sh COMPLETION-SCRIPT HOST-BIN-DIR
set -u
script=$(realpath "$1")
bindir=$(realpath "$2")
# shellcheck source=../../tests/support/check.sh
source "$(dirname "$0")/../../tests/support/check.sh"
# The host that completion runs works in a temporary folder of its own.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/cwd"
cd "$work/cwd" || exit 1
export PATH=$bindir:$PATH

# shellcheck source=/dev/null
source "$script"

registered=$(complete -p sorv-host)
if [ "$registered" != "complete -F _sorv_host sorv-host" ]; then
  fail "complete -p sorv-host says: $registered"
fi

# What completing the last word of LINE offers; a LINE that ends with a
# blank completes a new, empty word. The words are split as bash splits
# them: at blanks, and around each "=" (one of COMP_WORDBREAKS), so that
# "--data=d" is the three words "--data", "=" and "d", and "KEY=" ends
# with the word "=".
offered() {
  local line=$1 blank rest
  local -a blanks
  read -ra blanks <<<"$line"
  [[ $line == *" " ]] && blanks+=("")
  COMP_WORDS=()
  for blank in "${blanks[@]}"; do
    rest=$blank
    while [[ $rest == *=* ]]; do
      [ -n "${rest%%=*}" ] && COMP_WORDS+=("${rest%%=*}")
      COMP_WORDS+=("=")
      rest=${rest#*=}
    done
    [[ -n $rest || -z $blank ]] && COMP_WORDS+=("$rest")
  done
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _sorv_host
  echo "${COMPREPLY[*]}"
}

check() {
  local line=$1 expected=$2 got
  got=$(offered "$line")
  if [ "$got" != "$expected" ]; then
    fail "[$line] offered [$got], expected [$expected]"
  fi
}

# The host's words come sorted.
check "sorv-host " "demo exit export get help import ipp keys pavlix quit register serve set snmp unregister unset wsd wsd-off wsd-on"
check "sorv-host se" "serve set"
check "sorv-host serve --snmp-" "--snmp-port --snmp-address --snmp-trap-receiver"
check "sorv-host serve --wsd-" "--wsd-interface --wsd-http-port"
check "sorv-host serve --wsd-interface of" "off"
check "sorv-host serve -p " ""
check "sorv-host serve --ipp-" "--ipp-port --ipp-address"
check "sorv-host serve --ipp-port " ""
check "sorv-host sn" "snmp"
check "sorv-host w" "wsd wsd-off wsd-on"
check "sorv-host --fo" "--format"
check "sorv-host --format " "text tsv json"
check "sorv-host --format t" "text tsv"
check "sorv-host -t " "0 1 2 3"
check "sorv-host --format=" "text tsv json"
check "sorv-host --format=j" "json"
check "sorv-host --trace=" "0 1 2 3"
check "sorv-host --data=d --format=tsv -q sn" "snmp"
check "sorv-host --data=d get ATTR_SNMP_SYS_N" "ATTR_SNMP_SYS_NAME"
check "sorv-host set ATTR_SNMP_SYS_NAME=" ""
check "sorv-host set ATTR_SNMP_SYS_NAME=A" ""
check "sorv-host set ATTR_SNMP_SYS_NAME=x ATTR_IPP" "ATTR_IPP_ENABLED= ATTR_IPP_PRINTER_INFO="
check "sorv-host -q -V" "-V"
check "sorv-host --data d -q snmp " "alerts channels get listen notify port set vars"
check "sorv-host snmp a" "alerts"
check "sorv-host pavlix " "count flags text"
check "sorv-host wsd discovery o" "off on"
check "sorv-host wsd f" "find"
check "sorv-host get ATTR_SNMP_SYS_" "ATTR_SNMP_SYS_CONTACT ATTR_SNMP_SYS_LOCATION ATTR_SNMP_SYS_NAME"
check "sorv-host get ATTR_SNMP_SYS_NAME ATTR_SNMP_A" "ATTR_SNMP_ADMIN_PASSWORD"
check "sorv-host set ATTR_IPP" "ATTR_IPP_ENABLED= ATTR_IPP_PRINTER_INFO="
# The new commands: their keys, their flag and their file.
check "sorv-host uns" "unset"
check "sorv-host unset ATTR_SNMP_C" "ATTR_SNMP_CUSTOMER_PASSWORD"
check "sorv-host unset ATTR_SNMP_SYS_NAME ATTR_W" "ATTR_WSD_PRINT_ENABLED"
check "sorv-host ex" "exit export"
check "sorv-host export --w" "--with-keys"
check "sorv-host import --with-keys --w" ""
check "sorv-host wsd discovery on o" ""
check "sorv-host ipp " "set"
# The words come from the host itself, not from a list of the script's.
if grep -q "alerts channels" "$script"; then
  fail "the completion script keeps a list of the commands' words"
fi
# The host as typed, with a "~/" that bash has not expanded yet.
mkdir -p "$work/home"
ln -s "$bindir/sorv-host" "$work/home/sorv-host"
HOME=$work/home check "~/sorv-host get ATTR_SNMP_SYS_N" "ATTR_SNMP_SYS_NAME"
# After a ";" word a new command starts; options only before the first.
check "sorv-host register a ; ke" "keys"
check "sorv-host register a ';' snmp c" "channels"
check "sorv-host get -" ""
check "sorv-host -- --" ""
# Files and folders for the options that take them.
mkdir -p "$work/cwd/datadir" && touch "$work/cwd/script.txt"
check "sorv-host -d data" "datadir"
check "sorv-host -f scr" "script.txt"
check "sorv-host --file=scr" "script.txt"
check "sorv-host export scr" "script.txt"
check "sorv-host import --with-keys scr" "script.txt"
check "sorv-host --data=data" "datadir"
# A name with a blank is one name, not two.
mkdir -p "$work/cwd/my folder"
COMP_WORDS=(sorv-host -d my)
COMP_CWORD=2
COMPREPLY=()
_sorv_host
if [ "${#COMPREPLY[@]}" -ne 1 ] || [ "${COMPREPLY[0]}" != "my folder" ]; then
  fail "[sorv-host -d my] offered ${#COMPREPLY[@]} words: ${COMPREPLY[*]}"
fi

# Completing never made a data folder where the user is.
if [ -e "$work/cwd/sorv-data" ]; then
  fail "completion created sorv-data in the current folder"
fi

finish "completion test"
