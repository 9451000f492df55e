# Sourced by the scripts in tools/. The programs they need beyond R come from
# the platform's packages.

# Installs each named program that is missing, when run as root on a machine
# with apt-get (each program's package has its name). Fails if any is still
# missing afterwards.
install_platform_tools() {
  local tool status=0
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
      { apt-get update -qq && apt-get install -y -qq "$tool"; } >/dev/null 2>&1
    fi
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; status=1; }
  done
  return "$status"
}
