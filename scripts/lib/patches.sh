# Making the patches of a release, for scripts/publish: every kind that
# applies, from every earlier release, each made in a job of its own, as
# many side by side as the machine has processors. A kind that cannot be
# made, or whose maker's own check refuses it, is left out with one line
# saying which and why; the others are still made, and the release is
# published with them.
#
# The kinds, each written as PATCH.KIND beside the patch's name:
#   zstd    zstd -19 --patch-from; none from a file over 64 MiB, which the
#           updater would have to hold in memory;
#   bsdiff  Debian's bsdiff (the classic BSDIFF40 format); none over
#           256 MiB, the largest patch the updater holds;
#   pe      pe-diff, when both files are Windows programs; none over
#           256 MiB either. pe-diff applies its patch once, as the updater
#           will, before it writes it.

# The updater accepts a window of 2^27 bytes for a zstd patch and applies
# one to installed files of up to 64 MiB; it holds a bsdiff or PE patch of
# up to 256 MiB.
patch_base_max=$((64 << 20))
held_patch_max=$((256 << 20))

# windows_program FILE: whether FILE starts as a Windows program does ("MZ");
# pe-diff itself checks the rest and declines what it cannot read.
windows_program() { [ "$(head -c 2 -- "$1")" = MZ ]; }

# patch_kinds CHOICE OLD NEW PE_DIFF prints the kinds to make from OLD to NEW
# for --patch-kind CHOICE (smaller: every kind that applies).
patch_kinds() {
  local choice=$1 old=$2 new=$3 pe_diff=$4 kind
  for kind in zstd bsdiff pe; do
    [ "$choice" = smaller ] || [ "$choice" = "$kind" ] || continue
    # Without pe-diff (scripts/publish says so) or Windows programs on both
    # sides, no PE patch unless it was asked for, which then says why.
    if [ "$kind" = pe ] && { [ -z "$pe_diff" ] || { [ "$choice" = smaller ] &&
      ! { windows_program "$old" && windows_program "$new"; }; }; }; then
      continue
    fi
    echo "$kind"
  done
}

# make_patch_kind KIND OLD NEW PATCH PE_DIFF makes PATCH.KIND, or writes why
# not, in one line, to PATCH.KIND.why. Its tools' own messages go to
# PATCH.KIND.log; the last of them is the reason when a tool fails.
make_patch_kind() {
  local kind=$1 old=$2 new=$3 patch=$4 pe_diff=$5 status=0
  local made=$patch.$kind log=$patch.$kind.log why=$patch.$kind.why
  rm -f -- "$made" "$why"
  case "$kind" in
    zstd)
      if [ "$(stat -c %s -- "$old")" -gt "$patch_base_max" ]; then
        echo "supera $patch_base_max bytes" >"$why"
        return
      fi
      zstd -q -f -19 --long=27 --single-thread --patch-from="$old" -o "$made" -- "$new" \
        2>"$log" || status=$?
      ;;
    bsdiff) bsdiff "$old" "$new" "$made" 2>"$log" || status=$? ;;
    pe)
      if ! windows_program "$old" || ! windows_program "$new"; then
        echo "no son programas de Windows" >"$why"
        return
      fi
      # Exit status 3: a file pe-diff does not read as a program.
      "$pe_diff" "$old" "$new" "$made" 2>"$log" || status=$?
      ;;
  esac
  if [ "$status" -ne 0 ]; then
    local said
    said=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1 || true)
    echo "${said:-$kind termino con el estado $status}" >"$why"
    rm -f -- "$made"
  elif [ "$kind" != zstd ] && [ "$(stat -c %s -- "$made")" -gt "$held_patch_max" ]; then
    echo "supera $held_patch_max bytes" >"$why"
    rm -f -- "$made"
  fi
  rm -f -- "$log"
}

# make_patches CHOICE NEW PE_DIFF OLD PATCH [OLD PATCH]... makes, for each
# OLD, the kinds patch_kinds names as PATCH.KIND, side by side, then keeps
# the smallest of each as PATCH when it is smaller than `compressed_size`
# (a patch no smaller than the compressed release is not worth fetching).
# Every kind left out is said in one line on standard error.
make_patches() {
  local choice=$1 new=$2 pe_diff=$3 jobs running=0 kind old patch
  shift 3
  local args=("$@") i
  # As many as there are processors, and as fit in the memory free now:
  # bsdiff takes about 9 times the old release's size, pe-diff 9 (both its formats at once).
  local largest=1 free_kib
  for ((i = 0; i < ${#args[@]}; i += 2)); do
    [ "$(stat -c %s -- "${args[i]}")" -le "$largest" ] || largest=$(stat -c %s -- "${args[i]}")
  done
  jobs=$(nproc 2>/dev/null || echo 1)
  free_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
  if [ -n "$free_kib" ] && [ $((free_kib * 1024 / (10 * largest))) -lt "$jobs" ]; then
    jobs=$((free_kib * 1024 / (10 * largest)))
    [ "$jobs" -ge 1 ] || jobs=1
  fi
  for ((i = 0; i < ${#args[@]}; i += 2)); do
    old=${args[i]} patch=${args[i + 1]}
    for kind in $(patch_kinds "$choice" "$old" "$new" "$pe_diff"); do
      if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
      fi
      make_patch_kind "$kind" "$old" "$new" "$patch" "$pe_diff" &
      running=$((running + 1))
    done
  done
  wait
  for ((i = 0; i < ${#args[@]}; i += 2)); do
    old=${args[i]} patch=${args[i + 1]}
    local smallest=
    for kind in zstd bsdiff pe; do
      if [ -f "$patch.$kind.why" ]; then
        echo "Sin parche $kind desde $old: $(cat -- "$patch.$kind.why")" >&2
      elif [ -f "$patch.$kind" ] && { [ -z "$smallest" ] ||
        [ "$(stat -c %s -- "$patch.$kind")" -lt "$(stat -c %s -- "$smallest")" ]; }; then
        smallest=$patch.$kind
      fi
    done
    if [ -n "$smallest" ] && [ "$(stat -c %s -- "$smallest")" -lt "$compressed_size" ]; then
      mv -f -- "$smallest" "$patch"
    elif [ -n "$smallest" ]; then
      echo "Sin parche desde $old: no es menor que la version comprimida" >&2
    fi
    rm -f -- "$patch".{zstd,bsdiff,pe}{,.why}
  done
}
