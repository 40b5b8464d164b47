# The system's own Debian apt entries, read from both formats apt accepts:
# one-line entries in sources.list and sources.list.d/*.list, and deb822
# paragraphs in sources.list.d/*.sources. Scripts that need an apt entry of
# their own (source packages, another suite) derive it from these, so that it
# names the mirror, release and keyring the machine is already set up for.
#
# ZUL_APT_SOURCE_LIST and ZUL_APT_SOURCE_PARTS replace /etc/apt/sources.list
# and /etc/apt/sources.list.d (the tests point them at sample files).

# apt_debian_entries TYPE [SUITE]
# Prints each enabled Debian binary ("deb") entry once, as a one-line entry
# of TYPE (deb or deb-src): TYPE [OPTIONS] URI SUITE COMPONENT...
# Options such as signed-by= and arch= are kept. With SUITE, only entries
# of the release's main suite (bookworm, not bookworm-updates or
# bookworm-security) are printed, with their suite replaced by SUITE.
# Entries of other vendors, disabled entries and deb-src entries are skipped.
apt_debian_entries() {
  local type=$1 suite=${2:-}
  local list=${ZUL_APT_SOURCE_LIST-/etc/apt/sources.list}
  local parts=${ZUL_APT_SOURCE_PARTS-/etc/apt/sources.list.d}
  local files=()
  [[ -f "$list" ]] && files+=("$list")
  local file
  for file in "$parts"/*.list "$parts"/*.sources; do
    [[ -f "$file" ]] && files+=("$file")
  done
  ((${#files[@]} > 0)) || return 0
  awk -v type="$type" -v new_suite="$suite" '
    # Debian itself: its archive keyring, or, for entries that name no key,
    # a debian.org host, or a mirror path holding only Debian components.
    function is_debian(uri, components, signed_by,   host, path, n, names, i) {
      if (signed_by != "") return signed_by ~ /debian-archive-keyring/
      host = uri
      sub(/^[A-Za-z0-9+.-]*:\/\//, "", host)
      path = host
      sub(/\/.*$/, "", host)
      sub(/^[^\/]*/, "", path)
      sub(/^.*@/, "", host)
      sub(/:[0-9]+$/, "", host)
      if (host == "debian.org" || host ~ /\.debian\.org$/) return 1
      if (path !~ /\/debian(-security)?\/?$/) return 0
      n = split(components, names, " ")
      for (i = 1; i <= n; i++)
        if (names[i] !~ /^(main|contrib|non-free|non-free-firmware)$/) return 0
      return n > 0
    }
    function emit(options, uri, suite, components, signed_by) {
      if (components == "" || !is_debian(uri, components, signed_by)) return
      if (new_suite != "") {
        if (suite ~ /[-\/]/) return
        suite = new_suite
      }
      line = type (options == "" ? "" : " [" options "]") " " uri " " suite " " components
      if (!seen[line]++) print line
    }
    function option_value(options, name,   n, words, i) {
      n = split(options, words, " ")
      for (i = 1; i <= n; i++)
        if (index(words[i], name "=") == 1) return substr(words[i], length(name) + 2)
      return ""
    }
    function trim(text) {
      sub(/^[ \t]+/, "", text)
      sub(/[ \t\r]+$/, "", text)
      return text
    }

    # One-line format: TYPE [ OPTIONS ] URI SUITE COMPONENT...
    function one_line(text,   options, rest, n, words, i, components) {
      sub(/#.*/, "", text)
      text = trim(text)
      if (text !~ /^deb[ \t]/) return
      rest = trim(substr(text, 4))
      options = ""
      if (substr(rest, 1, 1) == "[") {
        if (!index(rest, "]")) return
        options = trim(substr(rest, 2, index(rest, "]") - 2))
        gsub(/[ \t]+/, " ", options)
        rest = trim(substr(rest, index(rest, "]") + 1))
      }
      n = split(rest, words, /[ \t]+/)
      if (n < 3) return
      components = words[3]
      for (i = 4; i <= n; i++) components = components " " words[i]
      emit(options, words[1], words[2], components, option_value(options, "signed-by"))
    }

    # deb822: paragraphs of "Field: value" lines; continuation lines start
    # with a blank. A Signed-By holding a key block rather than a file name
    # names no keyring.
    function paragraph_end(   types, n_types, i, j, k, has_deb, uris, suites, n_uris, n_suites,
                               options, signed_by, arch) {
      if (field["types"] != "" && tolower(field["enabled"]) != "no") {
        n_types = split(field["types"], types, " ")
        has_deb = 0
        for (i = 1; i <= n_types; i++) if (types[i] == "deb") has_deb = 1
        if (has_deb) {
          signed_by = field["signed-by"] ~ /^\// && !inline_key ? field["signed-by"] : ""
          options = signed_by == "" ? "" : "signed-by=" signed_by
          if (field["architectures"] != "") {
            arch = field["architectures"]
            gsub(/ +/, ",", arch)
            options = (options == "" ? "" : options " ") "arch=" arch
          }
          n_uris = split(field["uris"], uris, " ")
          n_suites = split(field["suites"], suites, " ")
          for (i = 1; i <= n_uris; i++)
            for (j = 1; j <= n_suites; j++)
              emit(options, uris[i], suites[j], field["components"],
                   inline_key ? "" : signed_by)
        }
      }
      for (k in field) delete field[k]
      inline_key = 0
      last = ""
    }
    FNR == 1 && deb822 { paragraph_end() }
    FNR == 1 { deb822 = FILENAME ~ /\.sources$/ }
    !deb822 { one_line($0); next }
    /^#/ { next }
    /^[ \t]*\r?$/ { paragraph_end(); next }
    /^[ \t]/ {
      if (last == "signed-by") inline_key = 1
      else if (last != "") field[last] = field[last] " " trim($0)
      next
    }
    {
      colon = index($0, ":")
      if (!colon) next
      last = tolower(trim(substr($0, 1, colon - 1)))
      value = trim(substr($0, colon + 1))
      gsub(/[ \t]+/, " ", value)
      field[last] = value
    }
    END { if (deb822) paragraph_end() }
  ' "${files[@]}"
}

# private_apt DIR ARGUMENT...
# Runs apt-get with DIR/sources.list as its only source list and with its own
# package lists and archive cache under DIR: packages of another suite (such
# as the release's backports) can be fetched with `apt-get download` without
# adding that suite to the system. Run `private_apt DIR update` first.
private_apt() {
  local dir=$1
  shift
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
  apt-get -q -o Dir::Etc::SourceList="$dir/sources.list" \
    -o Dir::Etc::SourceParts="$dir/sources.list.d" -o Dir::State::Lists="$dir/lists" \
    -o Dir::Cache="$dir/cache" -o APT::Sandbox::User=root "$@"
}
