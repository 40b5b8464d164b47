# The publisher's minisign keys, shared by scripts/publish, publish-updater,
# rollout and renew-version: which argument is a key and which the folder,
# the password of a protected key asked once, the signatures made with it,
# and the public key the scripts' own check trusts.

# key_kind FILE prints "secret" or "public" for a minisign key file,
# nothing for anything else.
key_kind() {
  [ -f "$1" ] || return 0
  case "$(head -n 1 -- "$1" 2>/dev/null)" in
    "untrusted comment: minisign"*secret\ key*) echo secret ;;
    "untrusted comment: minisign public key"*) echo public ;;
  esac
}

# key_and_folder KEY FOLDER ORDER stops, naming what is wrong, unless KEY is
# a minisign secret key and FOLDER not a key: a key and a folder given the
# other way round are named as such. ORDER is how the script's usage gives
# them ("CLAVE_SECRETA DIRECTORIO_SALIDA" or the other way round).
key_and_folder() {
  local key=$1 folder=$2 order=$3
  if [ -d "$key" ] && [ -n "$(key_kind "$folder")" ]; then
    echo "La clave y la carpeta estan al reves: ${0##*/} toma $order ('$folder' es la clave, '$key' la carpeta)." >&2
    exit 2
  fi
  secret_key "$key"
  if [ -n "$(key_kind "$folder")" ]; then
    echo "'$folder' es una clave de minisign, no la carpeta de publicacion ($order)." >&2
    exit 2
  fi
  if [ -e "$folder" ] && [ ! -d "$folder" ]; then
    echo "'$folder' es un archivo, no la carpeta de publicacion ($order)." >&2
    exit 2
  fi
}

# secret_key KEY stops unless KEY is a minisign secret key.
secret_key() {
  case "$(key_kind "$1")" in
    secret) return 0 ;;
    public)
      echo "'$1' es una clave publica: se firma con la secreta (la de minisign -G -s)." >&2
      exit 2 ;;
  esac
  if [ -d "$1" ]; then
    echo "'$1' es una carpeta, no la clave secreta." >&2
  elif [ -e "$1" ]; then
    echo "'$1' no es una clave secreta de minisign." >&2
  else
    echo "No existe la clave secreta '$1'." >&2
  fi
  exit 2
}

# protected_key KEY is true when KEY was made with a password (minisign -G
# without -W): its key derivation is scrypt's, "Sc".
protected_key() {
  [ "$(sed -n 2p -- "$1" | base64 -d 2>/dev/null | head -c 4 | tail -c 2 | tr -d '\0')" = Sc ]
}

declare -A key_passwords=()

# ask_passwords KEY... asks once for the password of each protected key,
# from the terminal when there is one and from standard input otherwise
# (one line per key, in order: a schedule may give them so), and keeps it
# for every signature of this run.
ask_passwords() {
  local key password
  for key in "$@"; do
    protected_key "$key" || continue
    [ -n "${key_passwords[$key]+set}" ] && continue
    if [ -t 0 ]; then
      IFS= read -rs -p "Contrasena de la clave $key: " password || password=
      echo >&2
    else
      IFS= read -r password || password=
    fi
    key_passwords[$key]=$password
  done
}

# with_password KEY COMMAND... runs COMMAND with the password of KEY (when
# it has one) on its standard input, as minisign reads it.
with_password() {
  local key=$1
  shift
  if [ -n "${key_passwords[$key]+set}" ]; then
    printf '%s\n' "${key_passwords[$key]}" | "$@"
  else
    "$@" </dev/null
  fi
}

# sign_file KEY FILE SIGNATURE COMMENT [UNTRUSTED_COMMENT] signs FILE into
# SIGNATURE with minisign; on failure (a wrong password) it leaves no
# signature and says which key failed.
sign_file() {
  local key=$1 file=$2 signature=$3 comment=$4
  local untrusted=()
  [ $# -ge 5 ] && untrusted=(-c "$5")
  if ! with_password "$key" minisign -S -s "$key" -m "$file" -x "$signature" -t "$comment" \
    "${untrusted[@]}" >/dev/null; then
    rm -f -- "$signature"
    echo "No se pudo firmar con la clave $key (una contrasena equivocada?)." >&2
    return 1
  fi
}

# public_key_of KEY prints the public key file that goes with the secret
# KEY, which the scripts' own check trusts: the .pub beside it (zul.pub for
# zul.key, as minisign -G -p zul.pub -s zul.key makes them, or KEY.pub),
# else one recreated from KEY into the folder `scratch`.
public_key_of() {
  local key=$1 pub
  for pub in "${key%.key}.pub" "$key.pub"; do
    if [ "$(key_kind "$pub")" = public ]; then
      echo "$pub"
      return 0
    fi
  done
  pub=$scratch/$(basename -- "$key").pub
  if ! with_password "$key" minisign -R -s "$key" -p "$pub" >/dev/null 2>&1; then
    echo "No se pudo obtener la clave publica de $key." >&2
    return 1
  fi
  echo "$pub"
}
