#!/usr/bin/env bash
# The derivation of apt entries from the system's Debian entries, run against
# sample configurations in a temporary folder: both apt formats, options,
# comments, disabled and third-party entries.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/apt-sources.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME TYPE SUITE EXPECTED: derives from $work/NAME/{sources.list,parts}.
check() {
  local name=$1 type=$2 suite=$3 expected=$4 actual
  actual=$(ZUL_APT_SOURCE_LIST="$work/$name/sources.list" ZUL_APT_SOURCE_PARTS="$work/$name/parts" \
    apt_debian_entries "$type" $suite)
  if [[ "$actual" == "$expected" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s (%s %s)\n--- expected\n%s\n--- actual\n%s\n' "$name" "$type" "$suite" \
      "$expected" "$actual"
  fi
}
sample() { mkdir -p "$work/$1/parts"; cat >"$work/$1/$2"; }

# A container image: deb822 only, the release and its security suite.
sample deb822 parts/debian.sources <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

# The security archive.
Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
check deb822 deb-src "" "\
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main"
check deb822 deb bookworm-backports "\
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main"

# Debian's installer: one-line entries only, a cdrom line commented out, the
# deb-src lines it writes itself, and no file under sources.list.d.
sample one-line sources.list <<'EOF'
#deb cdrom:[Debian GNU/Linux 12.8.0 _Bookworm_ - Official amd64 NETINST]/ bookworm main

deb http://deb.debian.org/debian/ bookworm main non-free-firmware
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware

deb http://security.debian.org/debian-security bookworm-security main non-free-firmware
# deb http://deb.debian.org/debian/ bookworm-proposed-updates main
deb http://deb.debian.org/debian/ bookworm-updates main non-free-firmware
EOF
check one-line deb-src "" "\
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware
deb-src http://security.debian.org/debian-security bookworm-security main non-free-firmware
deb-src http://deb.debian.org/debian/ bookworm-updates main non-free-firmware"
check one-line deb bookworm-backports "\
deb http://deb.debian.org/debian/ bookworm-backports main non-free-firmware"

# Both formats, options in brackets (with blanks inside), a trailing comment,
# a local mirror that names no key,
# a country mirror, third-party entries with and without their own key, a
# disabled paragraph and a key given inline.
sample both sources.list <<'EOF'
deb [ arch=amd64  signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://ftp.de.debian.org/debian bookworm main contrib # nearest mirror
deb [signed-by=/etc/apt/keyrings/docker.asc] https://download.docker.com/linux/debian bookworm stable
deb http://download.docker.com/linux/debian bookworm stable
deb http://mirror.example.net/debian bookworm main
EOF
sample both parts/vendor.list <<'EOF'
deb [signed-by=/usr/share/keyrings/vendor.gpg] http://deb.debian.org.vendor.example/debian bookworm main
deb http://apt.example.org/ bookworm main
EOF
sample both parts/debian.sources <<'EOF'
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-proposed-updates
Components: main
Enabled: no
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: https://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
 -----END PGP PUBLIC KEY BLOCK-----
EOF
sample both parts/nodesource.sources <<'EOF'
Types: deb
URIs: https://deb.nodesource.com/node_20.x
Suites: nodistro
Components: main
Signed-By: /usr/share/keyrings/nodesource.gpg
EOF
check both deb-src "" "\
deb-src [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://ftp.de.debian.org/debian bookworm main contrib
deb-src http://mirror.example.net/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src https://deb.debian.org/debian-security bookworm-security main"
check both deb bookworm-backports "\
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://ftp.de.debian.org/debian bookworm-backports main contrib
deb http://mirror.example.net/debian bookworm-backports main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main"

# Nothing of Debian's: nothing is derived.
sample none sources.list <<'EOF'
# deb http://deb.debian.org/debian bookworm main
deb https://download.docker.com/linux/debian bookworm stable
EOF
check none deb-src "" ""

echo "$passed passed, $failed failed"
((failed == 0))
