# Writing VERSION.txt, shared by scripts/publish, scripts/publish-updater,
# scripts/rollout and scripts/renew-version. Its lines, in this order:
#   <UTF-8 byte-order mark>TAG           the application's release (always)
#   updater BUILD                        the updater's build, when published
#   rollout release PERCENT              the release's share, when below 100
#   rollout updater PERCENT              the build's share, when below 100
#   untrusted comment: ...               the publisher's statement: the four
#   <base64 signature>                   lines of a minisign signature of
#   trusted comment: ...                 every byte above them, whose
#   <base64 global signature>            trusted comment reads
#     timestamp:SECONDS	expires:SECONDS	file:VERSION.txt	release:DIGEST[	updater:DIGEST]
#   (tab-separated; DIGEST is the BLAKE2b-512 of the release's ZUL.exe and of
#   the announced updater.exe, as b2sum prints it). While the publisher moves
#   to a new key, one statement per key follows the other, each over the
#   lines above the first (--also-sign): an updater believes the first by a
#   key it trusts.
# An updater that knows no rollout line ignores it; one that knows them
# takes a release or a build only on the given share of installations. An
# updater that knows no statement reads past it; one that knows it believes
# only the lines it signs, and warns once it has expired.

. "$(dirname -- "${BASH_SOURCE[0]}")/packages.sh"
. "$(dirname -- "${BASH_SOURCE[0]}")/keys.sh"
. "$(dirname -- "${BASH_SOURCE[0]}")/check.sh"

# need_publishing_tools [patches] installs what the publishing scripts run
# (as root), bsdiff too for `patches`, or names every package missing and
# stops.
need_publishing_tools() {
  if [ "${1:-}" = patches ]; then
    need_packages "${publish_packages[@]}" "${patch_packages[@]}"
  else
    need_packages "${publish_packages[@]}"
  fi
}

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

# valid_days DAYS is true for a whole number of days from 1 to 3650.
valid_days() {
  [[ $1 =~ ^[1-9][0-9]{0,3}$ ]] && [ "$1" -le 3650 ]
}

# signing_options ARGS... sets `days` from "--expires DAYS" (default 14),
# `also` to the keys of every "--also-sign SECRET_KEY", `unchecked` for
# "--unchecked" and `rest` to the other arguments; false, with a message,
# for a bad DAYS.
signing_options() {
  days=14
  also=()
  unchecked=
  rest=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --expires ] && [ $# -ge 2 ]; then
      days=$2
      shift 2
    elif [ "$1" = --also-sign ] && [ $# -ge 2 ]; then
      also+=("$2")
      shift 2
    elif [ "$1" = --unchecked ]; then
      unchecked=yes
      shift
    else
      rest+=("$1")
      shift
    fi
  done
  if ! valid_days "$days"; then
    echo "Los dias de --expires deben ser un numero de 1 a 3650: '$days'" >&2
    return 1
  fi
}

# sign_statement FILE DAYS RELEASE_DIGEST UPDATER_DIGEST SECRET_KEY...
# appends to FILE the publisher's statement over its bytes, valid DAYS days
# from now, one per key; UPDATER_DIGEST may be empty.
sign_statement() {
  local file=$1 days=$2 release=$3 updater=$4 now comment key
  shift 4
  now=$(date +%s)
  comment=$(printf 'timestamp:%s\texpires:%s\tfile:VERSION.txt\trelease:%s' "$now" \
    $((now + days * 86400)) "$release")
  if [ -n "$updater" ]; then comment=$(printf '%s\tupdater:%s' "$comment" "$updater"); fi
  cp -- "$file" "$file.signed"
  for key in "$@"; do
    sign_file "$key" "$file.signed" "$file.minisig" "$comment" "firma del archivo de version" ||
      { rm -f -- "$file.signed" "$file.minisig"; return 1; }
    cat -- "$file.minisig" >>"$file"
  done
  rm -f -- "$file.signed" "$file.minisig"
}

# file_digest FILE VERSION FIELD prints the BLAKE2b-512 of FILE in
# lower-case hex. Without FILE (a publisher whose copy lacks it), the digest
# VERSION's statement gives in FIELD, which names the same file as long as
# the line announcing it is kept; false, with a message, without either.
file_digest() {
  local kept
  if [ -f "$1" ]; then
    b2sum -- "$1" | cut -d' ' -f1
  elif kept=$(statement_field "$2" "$3") && [ -n "$kept" ]; then
    echo "$kept"
  else
    echo "No existe $1, que el archivo de version anuncia" >&2
    return 1
  fi
}

# write_version_file FILE FIRST_LINE UPDATER_LINE RELEASE_SHARE UPDATER_SHARE
#   DAYS SECRET_KEY...
# replaces FILE in one rename; an empty line or a share of 100 is left out.
# The statement signs the digests of the release and build the lines name,
# found beside FILE (TAG/ZUL.exe, updater/BUILD/updater.exe).
write_version_file() {
  local file=$1 first=$2 updater=$3 release_share=$4 updater_share=$5 days=$6
  local dir tag release_digest updater_digest=
  shift 6
  dir=$(dirname -- "$file")
  tag=${first#$'\xEF\xBB\xBF'}
  release_digest=$(file_digest "$dir/$tag/ZUL.exe" "$file" release) || return 1
  if [ -n "$updater" ]; then
    updater_digest=$(file_digest "$dir/updater/${updater#updater }/updater.exe" "$file" updater) ||
      return 1
  fi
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
  # A signature that fails leaves no unsigned file to be uploaded.
  sign_statement "$file.new" "$days" "$release_digest" "$updater_digest" "$@" ||
    { rm -f -- "$file.new"; return 1; }
  mv -f -- "$file.new" "$file"
}

# statement_field FILE NAME prints the value of NAME in the trusted comment
# of FILE's statement, or nothing.
statement_field() {
  [ -f "$1" ] || return 0
  sed -n 's/^trusted comment: //p' -- "$1" | tr '\t' '\n' | sed -n "s/^$2://p" | head -n 1
}

# signed_lines FILE prints the lines of FILE that its statement signs (all
# of them when there is none).
signed_lines() {
  awk 'NR > 1 && /^untrusted comment: / { exit } { print }' "$1"
}

# share_of FILE WORD prints the share VERSION.txt gives WORD (release,
# updater), or nothing when it gives none.
share_of() {
  version_line "$1" "^rollout $2 [0-9]+$" | sed 's/.* //'
}
