# shellcheck shell=bash
# Sourced by scripts/run, scripts/test and .ci/run: installs the Debian
# packages of scripts/packages.txt that a build needs and that are missing.
#
#   sorv_suite_groups SUITE...       the list's groups that the suites need
#   sorv_packages GROUP...           the packages of the groups, one a line
#   sorv_install_packages WHO GROUP...
#       installs, with apt-get's progress, only the packages of the groups
#       that dpkg does not list as installed; returns 0 when all are there.
#       Not root, or no apt-get: prints the one command that installs them
#       and returns 1. No dpkg-query (not a Debian system): says the
#       packages are not checked and returns 0, so the build finds out.
#
# Everything it prints goes to standard error, prefixed with WHO. It uses
# bash's own builtins and only dpkg-query, id and apt-get of the system.

sorv_package_list=${BASH_SOURCE[0]%/*}/packages.txt
[[ $sorv_package_list == /* ]] || sorv_package_list=$PWD/$sorv_package_list

sorv_suite_groups() {
  local suite
  for suite in "$@"; do
    case $suite in
      format) echo format ;;
      default | asan | tsan) printf '%s\n' run test ;;
      windows) printf '%s\n' run test windows ;;
      fuzz) printf '%s\n' run fuzz ;;
      *) return 1 ;;
    esac
  done
}

sorv_packages() {
  local line group="" wanted seen=" "
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -n "$line" ] || continue
    if [[ $line =~ ^\[(.+)\]$ ]]; then
      group=${BASH_REMATCH[1]}
      continue
    fi
    for wanted in "$@"; do
      if [ "$wanted" = "$group" ] && [[ $seen != *" $line "* ]]; then
        echo "$line"
        seen+="$line "
      fi
    done
  done <"$sorv_package_list"
}

# The packages among the arguments that dpkg does not list as installed
# (a package removed but with its configuration kept counts as missing).
sorv_missing_packages() {
  local installed=" " name status pkg
  while IFS=$'\t' read -r name status; do
    [ "${status:0:2}" = ii ] && installed+="$name "
  done < <(dpkg-query -W -f='${Package}\t${db:Status-Abbrev}\n' "$@" 2>/dev/null)
  for pkg in "$@"; do
    [[ $installed == *" $pkg "* ]] || echo "$pkg"
  done
}

sorv_install_packages() {
  local who=$1 wanted missing still
  shift
  mapfile -t wanted < <(sorv_packages "$@")
  [ ${#wanted[@]} -gt 0 ] || return 0
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "$who: no dpkg-query here, so the Debian packages are not checked;" \
      "the build needs: ${wanted[*]}" >&2
    return 0
  fi
  mapfile -t missing < <(sorv_missing_packages "${wanted[@]}")
  [ ${#missing[@]} -gt 0 ] || return 0

  local command="apt-get install -y ${missing[*]}"
  if [ "$(id -u)" != 0 ]; then
    echo "$who: ${#missing[@]} Debian packages are missing; as root, install them with:" >&2
    echo "  sudo $command" >&2
    return 1
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "$who: ${#missing[@]} Debian packages are missing and there is no apt-get; install them with:" >&2
    echo "  $command" >&2
    return 1
  fi
  echo "$who: installing ${#missing[@]} missing Debian packages (once): ${missing[*]}" >&2
  # Another apt-get on the machine holds the lock for a while: wait for it.
  # The `|| rc=$?` keeps a failure here from ending a caller under set -e
  # before it has said what is still missing.
  local lock=(-o DPkg::Lock::Timeout=600) rc=0
  {
    DEBIAN_FRONTEND=noninteractive apt-get update -q "${lock[@]}" </dev/null >&2 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${lock[@]}" \
        "${missing[@]}" </dev/null >&2
  } || rc=$?
  mapfile -t still < <(sorv_missing_packages "${missing[@]}")
  if [ $rc -ne 0 ] || [ ${#still[@]} -gt 0 ]; then
    echo "$who: apt-get failed (exit $rc); still missing: ${still[*]:-none}" >&2
    return 1
  fi
  echo "$who: installed ${missing[*]}" >&2
}
