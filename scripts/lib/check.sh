# The publisher's check (zul-check, publisher/check/), shared by
# scripts/check and the publishing scripts, which end by running it on the
# folder they wrote and then say what to upload, in which order.

# find_check sets `check_program`: $ZUL_CHECK, else zul-check on the PATH,
# else this checkout's build/zul-check (built with the rest of the project),
# else one the script builds now, with the packages of `check_packages`,
# into $ZUL_CHECK_BUILD (this checkout's build-check/ by default).
find_check() {
  local source dir
  source=$(cd "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
  check_program=${ZUL_CHECK:-$(command -v zul-check || true)}
  if [ -z "$check_program" ] && [ -x "$source/build/zul-check" ]; then
    check_program=$source/build/zul-check
  fi
  [ -n "$check_program" ] && return 0
  dir=${ZUL_CHECK_BUILD:-$source/build-check}
  need_packages "${check_packages[@]}"
  echo "Compilando la comprobacion (zul-check) en $dir ..." >&2
  if ! { cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZUL_PARTS=check >/dev/null &&
    cmake --build "$dir" -j "$(nproc)" --target zul-check >/dev/null; }; then
    echo "No se pudo compilar zul-check: cmake --build build --target zul-check, o ZUL_CHECK=RUTA" >&2
    exit 1
  fi
  check_program=$dir/zul-check
}

# check_copy OUT_DIR KEY PREVIOUS runs check_written on a copy of the server
# folder that scripts/rollout or scripts/renew-version changed, unless the
# copy lacks the release folder VERSION.txt names (a copy of VERSION.txt
# alone): that is checked on the server, once the file is there.
check_copy() {
  local tag
  tag=$(head -n 1 -- "$1/ZUL/VERSION.txt" | cut -b 4-6)
  if [ ! -d "$1/ZUL/$tag" ]; then
    echo "Esta copia no tiene $1/ZUL/$tag/: compruebe el servidor cuando haya subido VERSION.txt." >&2
    return 0
  fi
  check_written "$@"
}

# check_written OUT_DIR KEY PREVIOUS [--from OLD_ZUL_EXE]... runs the check
# on OUT_DIR/ZUL as installations trusting the public key of KEY see it,
# against PREVIOUS (the version file before this run; empty for none);
# false, with a line saying not to upload, when it finds a problem.
check_written() {
  local out=$1 key=$2 previous=$3 pub
  shift 3
  pub=$(public_key_of "$key") || return 1
  local args=("$out/ZUL" "$pub")
  [ -n "$previous" ] && args+=(--previous "$previous")
  if ! "$check_program" "${args[@]}" "$@"; then
    echo "No suba $out/ZUL todavia: la comprobacion encontro problemas (arriba)." >&2
    return 1
  fi
}

# upload_advice OUT_DIR KEY FOLDER... [-- CHECK_ARGUMENT...] prints what to
# upload, in order: each FOLDER of OUT_DIR/ZUL (a release's, a build's),
# then VERSION.txt last, and the check to run against the server's
# address once it is there.
upload_advice() {
  local out=$1 key=$2 pub step=1 folder
  shift 2
  pub=$(public_key_of "$key") || return 1
  echo "Suba al servidor, en este orden:"
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    echo "  $step. $out/ZUL/$1/ entera"
    step=$((step + 1))
    shift
  done
  [ "${1:-}" = -- ] && shift
  echo "  $step. $out/ZUL/VERSION.txt, la ultima"
  echo "Antes, guarde el VERSION.txt que sirve ahora el servidor:"
  echo "  curl -fsS -o VERSION-anterior.txt https://SU-SERVIDOR/ZUL/VERSION.txt"
  local also=
  [ $# -gt 0 ] && also=$(printf ' %q' "$@")
  echo "Despues, compruebe lo que ven las instalaciones:"
  echo "  scripts/check https://SU-SERVIDOR/ZUL/ $pub --previous VERSION-anterior.txt$also"
}

# begin_run VERSION_FILE makes `scratch`, a folder removed when the script
# ends, and `previous`, a copy there of VERSION_FILE as it stands before the
# script changes it (empty when there is none), for the check at the end.
# When the script fails, the function `undo` runs first, if it defines one.
begin_run() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zul-publish.XXXXXX")
  trap 'run_ended $?' EXIT
  previous=
  if [ -f "$1" ]; then
    previous=$scratch/VERSION.previous
    cp -- "$1" "$previous"
  fi
}

run_ended() {
  if [ "$1" -ne 0 ] && declare -F undo >/dev/null; then undo; fi
  rm -rf -- "$scratch"
}
