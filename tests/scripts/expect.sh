# What the script tests share, sourced: a fresh work folder removed on exit,
# and `expect WHAT EXPECTED ACTUAL`, which reports a difference and marks
# the test failed (`failed=1`) without stopping it.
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
