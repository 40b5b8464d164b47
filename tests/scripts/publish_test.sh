#!/usr/bin/env bash
# The server layout scripts/publish and scripts/publish-updater write, in a
# temporary folder: the updater's own folder and signature, and VERSION.txt,
# whose first line each script leaves to the application and whose second
# line to the updater.
# Usage: publish_test.sh SCRIPTS_DIR
set -uo pipefail
scripts=$1
source "$(dirname "$0")/expect.sh"
# The lines of VERSION.txt above the publisher's statement.
version() {
  awk 'NR > 1 && /^untrusted comment: / { exit } { print }' "$work/out/ZUL/VERSION.txt" |
    od -An -c | tr -s ' \n' ' '
}
comment() { sed -n 's/^trusted comment: //p' "$1" | sed 's/timestamp:[0-9]*/timestamp:T/'; }

cd "$work" || exit 1
minisign -G -W -p key.pub -s key.key >/dev/null || exit 1
printf 'application' >app.exe
printf 'updater build 7' >updater.exe

expect "no VERSION.txt to keep the application's line of" 1 \
  "$("$scripts/publish-updater" 7 updater.exe key.key out 2>/dev/null; echo $?)"
for build in 0 07 x 1234567890123456789; do
  expect "build number '$build' refused" 2 \
    "$("$scripts/publish-updater" "$build" updater.exe key.key out 2>/dev/null; echo $?)"
done

"$scripts/publish" 120 app.exe key.key out 2>/dev/null || exit 1
"$scripts/publish-updater" 7 updater.exe key.key out || exit 1
expect "updater folder" "out/ZUL/updater/7/updater.exe out/ZUL/updater/7/updater.exe.minisig" \
  "$(find out/ZUL/updater -type f | sort | tr '\n' ' ' | sed 's/ $//')"
expect "updater copied" "updater build 7" "$(cat out/ZUL/updater/7/updater.exe)"
minisign -Vq -p key.pub -m out/ZUL/updater/7/updater.exe || expect "updater signature verifies" 0 1
expect "updater's trusted comment" "timestamp:T	file:updater.exe	build:7	hashed" \
  "$(comment out/ZUL/updater/7/updater.exe.minisig)"
expect "VERSION.txt after the updater" ' 357 273 277 1 2 0 \n u p d a t e r 7 \n ' "$(version)"

# A release keeps the updater's line; a later updater build replaces it and
# keeps the release's.
"$scripts/publish" 121 app.exe key.key out 2>/dev/null || exit 1
expect "VERSION.txt after a release" ' 357 273 277 1 2 1 \n u p d a t e r 7 \n ' "$(version)"
"$scripts/publish-updater" 8 updater.exe key.key out || exit 1
expect "VERSION.txt after the next updater" ' 357 273 277 1 2 1 \n u p d a t e r 8 \n ' "$(version)"
expect "application's trusted comment" "timestamp:T	file:ZUL.exe	tag:121	hashed" \
  "$(comment out/ZUL/121/ZUL.exe.minisig)"
expect "no file left half written" "" "$(find out -name '*.new' -o -name '*.log')"

# A kind of patch that cannot be made, or that its maker's own check
# refuses, is left out with one line naming it and why; the other kinds,
# the compressed release and the version file are still published.
mkdir -p fake
printf '#!/bin/sh\necho "No se pudo reconstruir la version: demasiados pasos." >&2\nexit 1\n' \
  >fake/pe-diff
printf '#!/bin/sh\necho "bsdiff: Cannot allocate memory" >&2\nexit 1\n' >fake/bsdiff
chmod +x fake/pe-diff fake/bsdiff
{ printf 'MZ'; seq 1 100000; } >old.exe
{ printf 'MZ'; seq 1 50000; echo changed; seq 50001 100000; } >new.exe
patch=out/ZUL/130/patches/$(b2sum old.exe | cut -d' ' -f1).zst
ZUL_PE_DIFF=$work/fake/pe-diff "$scripts/publish" 130 new.exe key.key out --from old.exe \
  2>err.txt
expect "published with one kind failing" 0 $?
expect "the failing kind said in one line" \
  "Sin parche pe desde old.exe: No se pudo reconstruir la version: demasiados pasos." \
  "$(grep '^Sin parche' err.txt)"
expect "a patch of another kind published" yes \
  "$(case $(head -c 4 "$patch" | od -An -tx1 | tr -d ' ') in 28b52ffd | 42534449) echo yes ;; esac)"
expect "the rest published" "new.exe new.exe" \
  "$(cmp -s new.exe out/ZUL/130/ZUL.exe && echo new.exe) $(zstd -dc out/ZUL/130/ZUL.exe.zst | cmp -s - new.exe && echo new.exe)"
expect "the version file names it" ' 357 273 277 1 3 0 \n u p d a t e r 8 \n ' "$(version)"
PATH=$work/fake:$PATH ZUL_PE_DIFF=$work/fake/pe-diff "$scripts/publish" 131 new.exe key.key out \
  --from old.exe 2>err.txt
expect "published with two kinds failing" 0 $?
expect "both said" "Sin parche bsdiff desde old.exe: bsdiff: Cannot allocate memory
Sin parche pe desde old.exe: No se pudo reconstruir la version: demasiados pasos." \
  "$(grep '^Sin parche' err.txt)"
expect "the zstd patch published" "$(printf '\x28\xb5\x2f\xfd' | od -An -tx1)" \
  "$(head -c 4 "out/ZUL/131/patches/$(b2sum old.exe | cut -d' ' -f1).zst" | od -An -tx1)"
expect "no kind left behind" "" "$(find out -name '*.zst.*')"

[[ $failed == 0 ]] && echo "publish layout: ok"
exit "$failed"
