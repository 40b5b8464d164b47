# need_packages [--with-recommends] NAME... installs the Debian packages that
# are missing, as root; otherwise it prints the command to run and stops.
need_packages() {
  local recommends=--no-install-recommends
  if [ "${1:-}" = --with-recommends ]; then
    recommends=
    shift
  fi
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Faltan paquetes. Instalalos con:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  if [ -z "${ZUL_APT_UPDATED:-}" ]; then
    apt-get update -q >/dev/null
    export ZUL_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q $recommends "${missing[@]}" >/dev/null
}
