#!/usr/bin/env bash
# The rollout lines scripts/publish and scripts/publish-updater write with
# --rollout, and scripts/rollout changes, signing again only the version
# file's statement, in a temporary folder. The first line stays the
# application's, the second the updater's. The statement verifies with the
# minisign tool, names the files the lines announce, and
# scripts/renew-version renews its expiry and changes nothing else.
# Usage: rollout_test.sh SCRIPTS_DIR
set -uo pipefail
scripts=$(cd "$1" && pwd)
source "$(dirname "$0")/expect.sh"
file=$work/out/ZUL/VERSION.txt
# The lines the statement signs.
version() { awk 'NR > 1 && /^untrusted comment: / { exit } { print }' "$file" | od -An -c | tr -s ' \n' ' '; }
# Checks with the minisign tool that the statement signs exactly those lines
# and prints its trusted comment's fields, one per line.
statement() {
  awk 'NR > 1 && /^untrusted comment: / { exit } { print }' "$file" >"$work/signed"
  awk 'NR > 1 && /^untrusted comment: / { s = 1 } s { print }' "$file" >"$work/signed.minisig"
  minisign -Vq -p "$work/key.pub" -m "$work/signed" >/dev/null || echo "does not verify"
  sed -n 's/^trusted comment: //p' "$work/signed.minisig" | tr '\t' '\n'
}
field() { statement | sed -n "s/^$1://p"; }
signatures() { cat "$work"/out/ZUL/*/ZUL.exe.minisig "$work"/out/ZUL/updater/*/updater.exe.minisig; }

cd "$work" || exit 1
minisign -G -W -p key.pub -s key.key >/dev/null || exit 1
printf 'application' >app.exe
# A build of the updater that answers its probe as build 7, trusting key.pub.
printf '#!/bin/sh\necho "updater 7"\necho "keys %s"\n' "$(sed -n '1s/.* //p' key.pub)" >updater.exe

for share in -1 101 x 050 ""; do
  expect "release share '$share' refused" 2 \
    "$("$scripts/publish" 120 app.exe key.key out --rollout "$share" 2>/dev/null; echo $?)"
done
expect "nothing published by a refused share" "" "$(find out -name VERSION.txt 2>/dev/null)"

"$scripts/publish" 120 app.exe key.key out --rollout 10 2>/dev/null || exit 1
expect "release share" ' 357 273 277 1 2 0 \n r o l l o u t r e l e a s e 1 0 \n ' "$(version)"
expect "the statement of a release" \
  "file:VERSION.txt release:$(b2sum app.exe | cut -d' ' -f1)" \
  "$(statement | grep -v -e '^timestamp:' -e '^expires:' | tr '\n' ' ' | sed 's/ $//')"
expect "valid 14 days by default" $((14 * 86400)) $(($(field expires) - $(field timestamp)))
expect "a bad expiry refused" 2 \
  "$("$scripts/publish" 120 app.exe key.key out --expires 0 2>/dev/null; echo $?)"
"$scripts/publish-updater" 7 updater.exe key.key out --rollout 5 --expires 3 || exit 1
expect "the build's digest signed" "$(b2sum updater.exe | cut -d' ' -f1)" "$(field updater)"
expect "valid 3 days" $((3 * 86400)) $(($(field expires) - $(field timestamp)))
expect "updater share after the release's" \
  ' 357 273 277 1 2 0 \n u p d a t e r 7 \n r o l l o u t r e l e a s e 1 0 \n r o l l o u t u p d a t e r 5 \n ' \
  "$(version)"
expect "updater share refused" 2 "$("$scripts/publish-updater" 8 updater.exe key.key out --rollout 200 2>/dev/null; echo $?)"

before=$(signatures)
expect "rollout needs the key" 2 "$("$scripts/rollout" release 0 out 2>/dev/null; echo $?)"
"$scripts/rollout" release 0 out key.key || exit 1
expect "release halted" \
  ' 357 273 277 1 2 0 \n u p d a t e r 7 \n r o l l o u t r e l e a s e 0 \n r o l l o u t u p d a t e r 5 \n ' \
  "$(version)"
"$scripts/rollout" updater 100 out key.key || exit 1
expect "the build given to everyone" \
  ' 357 273 277 1 2 0 \n u p d a t e r 7 \n r o l l o u t r e l e a s e 0 \n ' "$(version)"
"$scripts/rollout" release 100 out key.key || exit 1
expect "the release given to everyone" ' 357 273 277 1 2 0 \n u p d a t e r 7 \n ' "$(version)"
# A copy of the server folder without the files keeps the digests signed.
digests="$(field release) $(field updater)"
mv out/ZUL/updater out/ZUL/120 .
"$scripts/rollout" release 100 out key.key || exit 1
expect "digests kept without the files" "$digests" "$(field release) $(field updater)"
mv updater 120 out/ZUL/
expect "no release or build signed again" "$before" "$(signatures)"
expect "the statement signed again" "" "$(statement | grep 'does not verify')"
expect "a bad share" 2 "$("$scripts/rollout" release 1000 out key.key 2>/dev/null; echo $?)"
expect "a bad kind" 2 "$("$scripts/rollout" app 10 out key.key 2>/dev/null; echo $?)"

# Renewing signs the same lines and digests again, later and for longer.
lines=$(version) release=$(field release) updater=$(field updater) signed=$(field timestamp)
sleep 1
"$scripts/renew-version" out key.key --expires 30 || exit 1
expect "renewed: the same lines" "$lines" "$(version)"
expect "renewed: the same digests" "$release $updater" "$(field release) $(field updater)"
expect "renewed: later" 1 $(($(field timestamp) > signed))
expect "renewed: valid 30 days" $((30 * 86400)) $(($(field expires) - $(field timestamp)))
expect "renewed: verifies" "" "$(statement | grep 'does not verify')"
cp "$file" "$work/renewed"
"$scripts/renew-version" out key.key --expires 0 2>/dev/null
expect "renewal with a bad expiry changes nothing" "" "$(cmp "$file" "$work/renewed")"
# While moving to a new key, one statement per key, each over the same lines.
minisign -G -W -p next.pub -s next.key >/dev/null || exit 1
"$scripts/renew-version" out key.key --also-sign next.key || exit 1
expect "renewed with two keys: the same lines" "$lines" "$(version)"
expect "two statements" 2 "$(grep -c '^untrusted comment: ' "$file")"
awk 'NR > 1 && /^untrusted comment: / { exit } { print }' "$file" >"$work/signed"
for n in 1 2; do
  awk -v n="$n" '/^untrusted comment: / { k++ } k == n { print }' "$file" >"$work/signed.minisig"
  pub=key.pub
  [ "$n" = 2 ] && pub=next.pub
  minisign -Vq -p "$work/$pub" -m "$work/signed" >/dev/null || expect "statement $n verifies" 0 1
done
printf '\357\273\277120\n' >"$file"
expect "an unsigned file is not renewed" 1 \
  "$("$scripts/renew-version" out key.key 2>/dev/null; echo $?)"
"$scripts/publish" 120 app.exe key.key out --replace 2>/dev/null || exit 1
"$scripts/publish-updater" 7 updater.exe key.key out || exit 1

# A new release without --rollout goes to everyone; the build's share stays.
"$scripts/rollout" updater 30 out key.key || exit 1
"$scripts/rollout" release 30 out key.key || exit 1
"$scripts/publish" 121 app.exe key.key out 2>/dev/null || exit 1
expect "a new release to everyone" \
  ' 357 273 277 1 2 1 \n u p d a t e r 7 \n r o l l o u t u p d a t e r 3 0 \n ' "$(version)"
expect "no file left half written" "" "$(find out -name '*.new' -o -name '*.new.minisig')"

[[ $failed == 0 ]] && echo "rollout lines: ok"
exit "$failed"
