#!/usr/bin/env bash
# The server layout scripts/publish and scripts/publish-updater write, in a
# temporary folder: the updater's own folder and signature, and VERSION.txt,
# whose first line each script leaves to the application and whose second
# line to the updater; a kind of patch that fails, left out. Then the
# scripts' guards: a build its probe refuses, a release folder replaced only
# when asked, a key and a folder swapped, a check that fails, and a
# protected key's password, asked once and wrong.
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
# Builds of the updater that answer its probe as build $1, trusting key.pub.
fake_build() {
  printf '#!/bin/sh\necho "updater %s"\necho "keys %s"\n' "$1" "$(sed -n '1s/.* //p' key.pub)" >"$2"
}
fake_build 7 updater.exe
fake_build 8 updater-8.exe

expect "no VERSION.txt to keep the application's line of" 1 \
  "$("$scripts/publish-updater" 7 updater.exe key.key out 2>/dev/null; echo $?)"
for build in 0 07 x 1234567890123456789; do
  expect "build number '$build' refused" 2 \
    "$("$scripts/publish-updater" "$build" updater.exe key.key out 2>/dev/null; echo $?)"
done

"$scripts/publish" 120 app.exe key.key out >/dev/null 2>&1 || exit 1
"$scripts/publish-updater" 7 updater.exe key.key out >/dev/null || exit 1
expect "updater folder" "out/ZUL/updater/7/updater.exe out/ZUL/updater/7/updater.exe.minisig" \
  "$(find out/ZUL/updater -type f | sort | tr '\n' ' ' | sed 's/ $//')"
expect "updater copied" "$(cat updater.exe)" "$(cat out/ZUL/updater/7/updater.exe)"
minisign -Vq -p key.pub -m out/ZUL/updater/7/updater.exe || expect "updater signature verifies" 0 1
expect "updater's trusted comment" "timestamp:T	file:updater.exe	build:7	hashed" \
  "$(comment out/ZUL/updater/7/updater.exe.minisig)"
expect "VERSION.txt after the updater" ' 357 273 277 1 2 0 \n u p d a t e r 7 \n ' "$(version)"

# A release keeps the updater's line; a later updater build replaces it and
# keeps the release's.
"$scripts/publish" 121 app.exe key.key out >/dev/null 2>&1 || exit 1
expect "VERSION.txt after a release" ' 357 273 277 1 2 1 \n u p d a t e r 7 \n ' "$(version)"
"$scripts/publish-updater" 8 updater-8.exe key.key out >/dev/null || exit 1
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

# --- the guards ---------------------------------------------------------------
# A build that answers as another number, or does not trust the key that
# signs it, is refused before VERSION.txt is touched, and leaves nothing.
cp out/ZUL/VERSION.txt version-before
printf '#!/bin/sh\necho "updater 9"\necho "keys 1234"\n' >distrusting.exe
for refused in "updater.exe 9 another number" "distrusting.exe 9 another key"; do
  set -- $refused
  expect "a build answering with $3 refused" 1 \
    "$("$scripts/publish-updater" "$2" "$1" key.key out >/dev/null 2>&1; echo $?)"
  expect "a build answering with $3: VERSION.txt untouched" "" \
    "$(cmp out/ZUL/VERSION.txt version-before)"
  expect "a build answering with $3: nothing left" "" "$(ls out/ZUL/updater/9 2>&1 | grep -v 'No such')"
done

# A release folder is replaced only when asked, and then wholly.
printf 'old application' >old.exe
"$scripts/publish" 100 old.exe key.key out >/dev/null 2>&1 || exit 1
"$scripts/publish" 121 app.exe key.key out --replace --from old.exe >/dev/null 2>&1 || exit 1
printf 'another application' >other.exe
expect "an existing release not overwritten" 1 \
  "$("$scripts/publish" 121 other.exe key.key out >/dev/null 2>&1; echo $?)"
expect "an existing release kept" "application" "$(cat out/ZUL/121/ZUL.exe)"
"$scripts/publish" 121 other.exe key.key out --replace >/dev/null 2>&1 ||
  expect "--replace replaces" 0 1
expect "the replaced release" "another application" "$(cat out/ZUL/121/ZUL.exe)"
expect "the replaced release's old patches gone" "" "$(ls out/ZUL/121/patches)"

# A key and a folder the wrong way round are named as such.
for swapped in "publish 122 app.exe out key.key" "publish-updater 7 updater.exe out key.key" \
  "rollout release 10 key.key out" "renew-version key.key out"; do
  read -ra command <<<"$swapped"
  said=$("$scripts/${command[0]}" "${command[@]:1}" 2>&1)
  expect "$swapped: usage error" 2 "$?"
  expect "$swapped: said" 1 "$(grep -c 'al reves' <<<"$said")"
done
expect "a public key to sign with: usage error" 2 \
  "$("$scripts/publish" 122 app.exe key.pub out >/dev/null 2>&1; echo $?)"

# The check the scripts end with trusts the public key beside the secret
# one: one that does not go with it is a problem, said before upload.
minisign -G -W -p next.pub -s next.key >/dev/null || exit 1
cp key.key mismatched.key && cp next.pub mismatched.pub
said=$("$scripts/publish" 123 app.exe mismatched.key out 2>&1)
expect "a check that fails fails the script" 1 "$?"
expect "a check that fails: do not upload" 1 "$(grep -c '^No suba ' <<<"$said")"

# A protected key's password is asked once. A signature that fails (a
# wrong password, or a key minisign cannot read, which costs no key
# derivation) leaves nothing unsigned behind, and the folder as it was.
printf 'secreta\nsecreta\n' | minisign -G -p protected.pub -s protected.key >/dev/null 2>&1 || exit 1
printf 'secreta\n' | "$scripts/publish" 130 app.exe protected.key protected >/dev/null 2>&1 ||
  expect "one password for every signature" 0 1
cp -a protected protected-before
{ head -n 1 key.key; sed -n 2p key.key | cut -c 1-40; } >unreadable.key
for failing in "otra publish 131 other.exe protected.key protected" \
  "- publish 130 other.exe unreadable.key protected --replace" \
  "secreta publish 130 other.exe protected.key protected --replace --also-sign unreadable.key" \
  "- rollout release 10 protected unreadable.key" "- renew-version protected unreadable.key"; do
  read -ra command <<<"$failing"
  expect "${command[*]:1}: a failed signature fails" 1 \
    "$(printf '%s\n' "${command[0]}" | "$scripts/${command[1]}" "${command[@]:2}" >/dev/null 2>&1
      echo $?)"
  expect "${command[*]:1}: the folder as it was" "" "$(diff -r protected protected-before)"
done

[[ $failed == 0 ]] && echo "publish layout and guards: ok"
exit "$failed"
