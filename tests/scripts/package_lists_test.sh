#!/usr/bin/env bash
# The package lists of scripts/lib/packages.sh cover what their commands
# need: each command runs in a root that holds only the packages a fresh
# Debian 12 would have after installing its list (tests/scripts/package_root.py),
# so a tool, header or library missing from a list fails here, not on a
# newcomer's machine:
#   - scripts/demo, whole: its configure, build, publish and update;
#   - the publishing scripts: a release, then one with a patch from it,
#     each checked by the check they build;
#   - scripts/test's configure of the whole project.
# Needs root (chroot and mounts), as scripts/test does; skipped otherwise.
# Usage: package_lists_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
source "$(dirname "$0")/expect.sh"
source "$source_dir/scripts/lib/packages.sh"
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: needs root for chroot"
  exit 77
fi

# in_root NAME COMMAND PACKAGE... runs COMMAND (a bash command line, in the
# checkout, read-only at /src) as root in a fresh root holding only the
# packages that PACKAGE... bring, with its own /proc and loopback; prints
# its output and returns its status.
in_root() {
  local name=$1 command=$2 root=$work/$1
  shift 2
  python3 "$source_dir/tests/scripts/package_root.py" "$root" "$@" >/dev/null || return 1
  unshare --mount --pid --fork --net -- bash -c '
    set -e
    root=$1 source_dir=$2 command=$3
    ip link set lo up
    mount --make-rprivate /
    # The root shares its files with this machine: none may be written.
    mount --bind "$root/usr" "$root/usr" && mount -o remount,bind,ro "$root/usr"
    mount --bind "$source_dir" "$root/src" && mount -o remount,bind,ro "$root/src"
    # A fresh checkout has built nothing.
    for built in build build-check; do
      [ -d "$root/src/$built" ] && mount -t tmpfs tmpfs "$root/src/$built"
    done
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 /bin/bash -c "cd /src && $command"
  ' in_root "$root" "$source_dir" "$command" 2>&1
}

# succeeded WHAT STATUS OUTPUT marks the test failed, with the output's
# end, unless STATUS is 0.
succeeded() {
  expect "$1 exits 0" 0 "$2"
  (($2 == 0)) || printf '%s\n' "$3" | grep -v '^W: ' | tail -n 15
  return "$2"
}

out=$(in_root demo 'BUILD_DIR=/tmp/build-demo scripts/demo' "${demo_packages[@]}")
if succeeded "scripts/demo with only its packages" $? "$out"; then
  [[ $out == *"== ZUL.exe es ahora la version 1.2.0 verificada"* ]] ||
    expect "scripts/demo installs the release" "the verified release installed" "$out"
fi

# The publishing scripts build the check they end with, as none is built.
out=$(in_root publish '
  set -e
  cd /tmp
  export ZUL_CHECK_BUILD=/tmp/check-build
  minisign -G -W -p key.pub -s key.key >/dev/null
  head -c 300000 /dev/urandom >old.exe
  { head -c 200000 old.exe; head -c 1000 /dev/urandom; tail -c 100000 old.exe; } >new.exe
  /src/scripts/publish 100 old.exe key.key out
  /src/scripts/publish 120 new.exe key.key out --from old.exe
  echo "patches: $(ls out/ZUL/120/patches)"
  echo "from: $(b2sum old.exe | cut -d" " -f1).zst"' "${publish_packages[@]}" "${patch_packages[@]}" \
  "${check_packages[@]}")
if succeeded "scripts/publish with only the publisher's packages" $? "$out"; then
  expect "scripts/publish makes the patch from the old release" \
    "$(sed -n 's/^from: //p' <<<"$out")" "$(sed -n 's/^patches: //p' <<<"$out")"
  expect "scripts/publish checks what it wrote" 2 \
    "$(grep -c 'ninguna instalacion rechazaria ni pasaria por alto nada' <<<"$out")"
fi

out=$(in_root test 'cmake -S /src -B /tmp/build-test >/dev/null' "${test_packages[@]}")
succeeded "scripts/test's configure with only its packages" $? "$out"
exit "$failed"
