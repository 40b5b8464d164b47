# The Debian packages each of the project's commands needs, beyond what
# every Debian 12 has (its required packages) and git. Each list covers what
# its command configures, builds and runs: tests/scripts/package_lists_test.sh
# runs the command on a root holding only those packages.
#
# scripts/publish, publish-updater, rollout and renew-version: signing and
# the compressed release and zstd patches; bsdiff patches too once a release
# is published with --from.
publish_packages=(minisign zstd)
patch_packages=(bsdiff)
# The publisher's check (zul-check), which every publishing script ends by
# running, and scripts/check: built by them when none is built already.
check_packages=(build-essential cmake pkg-config libcurl4-openssl-dev libsodium-dev libzstd-dev
  libbz2-dev ca-certificates)
# scripts/demo: the updater and the demo's file server built, a release
# published and served.
demo_packages=(build-essential cmake pkg-config libcurl4-openssl-dev libsodium-dev libzstd-dev
  libbz2-dev libcpp-httplib-dev "${publish_packages[@]}")
# scripts/test: the native build and tests, the sanitizer and fuzz builds,
# the Windows libraries and builds (Wine comes from scripts/wine32-setup).
test_packages=(build-essential cmake pkg-config libcurl4-openssl-dev libsodium-dev libzstd-dev
  libbz2-dev zstd bsdiff libcpp-httplib-dev libgtest-dev minisign ca-certificates openssl
  libdivsufsort-dev clang libclang-rt-14-dev ninja-build ccache file python3 osslsigncode
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 autoconf automake libtool make dpkg-dev strace
  nginx-light)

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
