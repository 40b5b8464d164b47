# Writing VERSION.txt, shared by scripts/publish, scripts/publish-updater and
# scripts/rollout. Its lines, in this order:
#   <UTF-8 byte-order mark>TAG           the application's release (always)
#   updater BUILD                        the updater's build, when published
#   rollout release PERCENT              the release's share, when below 100
#   rollout updater PERCENT              the build's share, when below 100
# An updater that knows no rollout line ignores it; one that knows them
# takes a release or a build only on the given share of installations.

# version_line FILE PATTERN prints the first line of FILE after the first
# that matches the extended regular expression PATTERN, or nothing.
version_line() {
  [ -f "$1" ] || return 0
  sed -n '2,$p' -- "$1" | tr -d '\r' | grep -E -m 1 -- "$2" || true
}

# valid_share PERCENT is true for a whole number from 0 to 100.
valid_share() {
  [[ $1 =~ ^(0|[1-9][0-9]?|100)$ ]]
}

# write_version_file FILE FIRST_LINE UPDATER_LINE RELEASE_SHARE UPDATER_SHARE
# replaces FILE in one rename; an empty line or a share of 100 is left out.
write_version_file() {
  local file=$1 first=$2 updater=$3 release_share=$4 updater_share=$5
  {
    printf '%s\n' "$first"
    if [ -n "$updater" ]; then printf '%s\n' "$updater"; fi
    if [ -n "$release_share" ] && [ "$release_share" != 100 ]; then
      printf 'rollout release %s\n' "$release_share"
    fi
    # A share for a build that is not announced means nothing.
    if [ -n "$updater" ] && [ -n "$updater_share" ] && [ "$updater_share" != 100 ]; then
      printf 'rollout updater %s\n' "$updater_share"
    fi
  } >"$file.new"
  mv -f -- "$file.new" "$file"
}

# share_of FILE WORD prints the share VERSION.txt gives WORD (release,
# updater), or nothing when it gives none.
share_of() {
  version_line "$1" "^rollout $2 [0-9]+$" | sed 's/.* //'
}
