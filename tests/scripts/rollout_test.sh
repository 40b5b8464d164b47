#!/usr/bin/env bash
# The rollout lines scripts/publish and scripts/publish-updater write with
# --rollout, and scripts/rollout changes without signing anything again, in
# a temporary folder. The first line stays the application's, the second the
# updater's.
# Usage: rollout_test.sh SCRIPTS_DIR
set -uo pipefail
scripts=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

expect() {
  local what=$1 expected=$2 actual=$3
  if [[ "$actual" != "$expected" ]]; then
    failed=1
    printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$what" "$expected" "$actual"
  fi
}
version() { od -An -c "$work/out/ZUL/VERSION.txt" | tr -s ' \n' ' '; }
signatures() { cat "$work"/out/ZUL/*/ZUL.exe.minisig "$work"/out/ZUL/updater/*/updater.exe.minisig; }

cd "$work" || exit 1
minisign -G -W -p key.pub -s key.key >/dev/null || exit 1
printf 'application' >app.exe
printf 'updater build 7' >updater.exe

for share in -1 101 x 050 ""; do
  expect "release share '$share' refused" 2 \
    "$("$scripts/publish" 120 app.exe key.key out --rollout "$share" 2>/dev/null; echo $?)"
done
expect "nothing published by a refused share" "" "$(find out -name VERSION.txt 2>/dev/null)"

"$scripts/publish" 120 app.exe key.key out --rollout 10 2>/dev/null || exit 1
expect "release share" ' 357 273 277 1 2 0 \n r o l l o u t r e l e a s e 1 0 \n ' "$(version)"
"$scripts/publish-updater" 7 updater.exe key.key out --rollout 5 || exit 1
expect "updater share after the release's" \
  ' 357 273 277 1 2 0 \n u p d a t e r 7 \n r o l l o u t r e l e a s e 1 0 \n r o l l o u t u p d a t e r 5 \n ' \
  "$(version)"
expect "updater share refused" 2 "$("$scripts/publish-updater" 8 updater.exe key.key out --rollout 200 2>/dev/null; echo $?)"

before=$(signatures)
"$scripts/rollout" release 0 out || exit 1
expect "release halted" \
  ' 357 273 277 1 2 0 \n u p d a t e r 7 \n r o l l o u t r e l e a s e 0 \n r o l l o u t u p d a t e r 5 \n ' \
  "$(version)"
"$scripts/rollout" updater 100 out || exit 1
expect "the build given to everyone" \
  ' 357 273 277 1 2 0 \n u p d a t e r 7 \n r o l l o u t r e l e a s e 0 \n ' "$(version)"
"$scripts/rollout" release 100 out || exit 1
expect "the release given to everyone" ' 357 273 277 1 2 0 \n u p d a t e r 7 \n ' "$(version)"
expect "nothing signed again" "$before" "$(signatures)"
expect "a bad share" 2 "$("$scripts/rollout" release 1000 out 2>/dev/null; echo $?)"
expect "a bad kind" 2 "$("$scripts/rollout" app 10 out 2>/dev/null; echo $?)"

# A new release without --rollout goes to everyone; the build's share stays.
"$scripts/rollout" updater 30 out || exit 1
"$scripts/rollout" release 30 out || exit 1
"$scripts/publish" 121 app.exe key.key out 2>/dev/null || exit 1
expect "a new release to everyone" \
  ' 357 273 277 1 2 1 \n u p d a t e r 7 \n r o l l o u t u p d a t e r 3 0 \n ' "$(version)"
expect "no file left half written" "" "$(find out -name '*.new')"

[[ $failed == 0 ]] && echo "rollout lines: ok"
exit "$failed"
