# Sourced by the scripts in tools/. The programs they need beyond R come from
# the platform's packages.

# Installs each named program that is missing, when run as root on a machine
# with apt-get. A program is named as program:package where its package has
# another name. Fails, saying what is missing, if any is still missing
# afterwards.
install_platform_tools() {
  local tool status=0
  for tool in "$@"; do
    command -v "${tool%%:*}" >/dev/null && continue
    apt_install "${tool#*:}"
    command -v "${tool%%:*}" >/dev/null || {
      echo "${tool%%:*} is not installed (Debian: apt-get install ${tool#*:}, as root)" >&2
      status=1
    }
  done
  return "$status"
}

# Installs each R package named after $1 that is missing from the library
# $1, from Debian's packages, as install_platform_tools does for programs:
# each is named as package:debian-package.
install_platform_packages() {
  local site=$1 package status=0
  shift
  for package in "$@"; do
    [ -d "$site/${package%%:*}" ] && continue
    apt_install "${package#*:}"
    [ -d "$site/${package%%:*}" ] || {
      echo "${package%%:*} is not in $site (Debian: apt-get install ${package#*:}, as root)" >&2
      status=1
    }
  done
  return "$status"
}

apt_install() {
  [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null || return 0
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@"; } >/dev/null 2>&1
}

# Runs a command with a time limit of $1 seconds, so that a hang fails with
# a message that names $2 instead of stopping everything. Exit status 124
# means the limit was reached.
with_time_limit() {
  local limit=$1 what=$2 status
  shift 2
  if command -v timeout >/dev/null; then
    timeout --kill-after=30 "$limit" "$@"
  else
    "$@"
  fi
  status=$?
  [ "$status" -eq 124 ] && echo "$what ran out of its $limit seconds" >&2
  return "$status"
}
