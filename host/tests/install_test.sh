#!/usr/bin/env bash
# `cmake --install` of the host: the program, its bash completion script
# where bash-completion looks for it, and its manual page, made from
# --help so that it names every option.
# Usage: install_test.sh BUILD-DIR
set -u
build=$(realpath "$1")
# shellcheck source=../../tests/support/check.sh
source "$(dirname "$0")/../../tests/support/check.sh"

if ! cmake --install "$build" --prefix "$work/prefix" --component host \
  >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install failed"
fi
prefix=$work/prefix
[ -x "$prefix/bin/sorv-host" ] || fail "no bin/sorv-host"
# serve runs in sorv-host-serve beside it; sorv-host itself loads no
# library of the network services.
[ -x "$prefix/bin/sorv-host-serve" ] || fail "no bin/sorv-host-serve"
services='libnetsnmp|libcups|libxml2|libboost'
if command -v ldd >/dev/null; then
  if ldd "$prefix/bin/sorv-host" | grep -E "$services"; then
    fail "sorv-host loads a network service's library"
  fi
  ldd "$prefix/bin/sorv-host-serve" | grep -qE 'libnetsnmp|libcups' ||
    fail "sorv-host-serve loads no network service's library"
fi
completion=$prefix/share/bash-completion/completions/sorv-host
man=$prefix/share/man/man1/sorv-host.1
[ -f "$completion" ] || fail "no completion script at $completion"
[ -f "$man" ] || fail "no manual page at $man"

if [ -f "$completion" ]; then
  got=$(bash -c "source '$completion' && complete -p sorv-host" 2>&1)
  [ "$got" = "complete -F _sorv_host sorv-host" ] ||
    fail "the installed completion registers: $got"
fi

if [ -f "$man" ]; then
  # Every option that --help names, and the sections added to it.
  for word in '\fB\-d\fR, \fB\-\-data\fR' '\fB\-w\fR, \fB\-\-web\-root\fR' \
    '\fB\-l\fR, \fB\-\-library\fR' '\fB\-f\fR, \fB\-\-file\fR' \
    '\fB\-t\fR, \fB\-\-trace\fR' '\fB\-\-format\fR' \
    '\fB\-q\fR, \fB\-\-quiet\fR' '\fB\-h\fR, \fB\-\-help\fR' \
    '\fB\-V\fR, \fB\-\-version\fR' '.SH OPTIONS' '.SS "Commands:"' \
    'wsd discovery on|off' 'Exit status: 0 success' '.SH ENVIRONMENT' \
    '.SH FILES' '.SH "OUTPUT FORMATS"' 'ZEB_TRACE_LEVEL' 'VARN_DRIVE_ROOT' \
    'VELK_REM_KEYS' 'both_set (boolean)' 'index (number), key' \
    'SORV_DATA' '.SH EXAMPLES' '.SH "SEE ALSO"' '.BR snmpget (1),' \
    'serve [SERVE\-OPTION...]' '\fB\-p\fR, \fB\-\-snmp\-port\fR=\fI\,PORT\/\fR' \
    '\fB\-\-complete\fR' 'was_set (before)' '{"error": CODE'; do
    grep -qF -- "$word" "$man" || fail "the manual page lacks $word"
  done
  # SEE ALSO names the clients of every service, and the description of
  # serve names the three services.
  see_also=$(sed -n '/^\.SH "SEE ALSO"/,/^\.SH/p' "$man")
  for word in '.BR snmpget (1),' '.BR ipptool (1),' '.BR wsdd (8),'; do
    grep -qF -- "$word" <<<"$see_also" || fail "SEE ALSO lacks $word"
  done
  description=$(sed -n '/^\.SH DESCRIPTION/,/^\.SH/p' "$man")
  for word in 'SNMP agent' 'IPP server' 'WSD\-Print responder'; do
    grep -qF -- "$word" <<<"$description" ||
      fail "the description of serve lacks $word"
  done
  # The footer names the version.
  version=$("$build/bin/sorv-host" --version | head -1 | cut -d' ' -f2)
  [ -n "$version" ] || fail "sorv-host --version names no version"
  grep -q "^\.TH SORV-HOST \"1\" \"[^\"]*\" \"sorv $version\"" "$man" ||
    fail "the manual page's footer lacks the version $version: $(grep '^\.TH' "$man")"
  # No machine path of the build.
  if grep -qF -- "$build" "$man"; then fail "the manual page names $build"; fi
fi

# The systemd unit: serve with the installed program, its user and
# capability, the sandbox; and systemd's own check of it where
# systemd-analyze is (the manual page is found by MANPATH).
unit=$prefix/lib/systemd/system/sorv-host.service
[ -f "$unit" ] || fail "no systemd unit at $unit"
if [ -f "$unit" ]; then
  for line in "ExecStart=$prefix/bin/sorv-host-serve --data /var/lib/sorv-host serve \$SORV_SERVE_OPTIONS" \
    Type=notify NotifyAccess=main 'ExecReload=/bin/kill -HUP $MAINPID' \
    DynamicUser=yes StateDirectory=sorv-host \
    AmbientCapabilities=CAP_NET_BIND_SERVICE ProtectSystem=strict \
    PrivateTmp=yes NoNewPrivileges=yes; do
    grep -qxF -- "$line" "$unit" || fail "the unit lacks the line $line"
  done
  if command -v systemd-analyze >/dev/null; then
    man_check=()
    [ -f "$man" ] || man_check=(--man=no)
    if ! verified=$(MANPATH=$prefix/share/man systemd-analyze verify \
      "${man_check[@]}" "$unit" 2>&1); then
      fail "systemd-analyze verify refuses the unit: $verified"
    elif [ -n "$verified" ]; then
      fail "systemd-analyze verify warns about the unit: $verified"
    fi
  else
    echo "systemd-analyze is missing: the unit is not verified"
  fi
fi

finish "install test"
