#!/usr/bin/env bash
# The publisher's check (scripts/check) on server folders the publishing
# scripts lay out in a temporary folder, checked as a folder before upload
# and through a real nginx on 127.0.0.1 after it:
#   - the sound folders (a first release, a patch, an updater build, a
#     rollout, a withdrawal, a renewal) pass with exit status 0, and the
#     scripts that wrote them, which end by running the check, with them;
#   - each mistake publishers make, one row: the folder changed as the
#     mistake changes it, then the exit status and the file at fault
#     named, in both modes (leftovers in the folder only);
#   - the address followed through a redirect, and over HTTPS only from an
#     authority the system trusts.
# Usage: check_test.sh SCRIPTS_DIR BUILD_2 BUILD_2_WITHOUT_KEY SECRET_KEY
# BUILD_2 is an updater build 2 trusting the public key beside SECRET_KEY,
# BUILD_2_WITHOUT_KEY one trusting none; $ZUL_CHECK names zul-check.
set -uo pipefail
scripts=$(cd "$1" && pwd)
build=$2 build_without_key=$3 secret=$4
source "$(dirname "$0")/expect.sh"
cd "$work" || exit 1
# nginx's workers read the folders as another user.
chmod 755 "$work"

cp "$secret" key.key && cp "${secret%.key}.pub" key.pub || exit 1
minisign -G -W -p other.pub -s other.key >/dev/null || exit 1
# Releases that compress, 120 a small change from 100; 110 was never published.
base64 -w 76 /dev/urandom | head -c 400000 >ZUL-100.exe
{ head -c 250000 ZUL-100.exe; echo "un cambio"; tail -c 140000 ZUL-100.exe; } >ZUL-120.exe
base64 -w 76 /dev/urandom | head -c 400000 >ZUL-110.exe
{ head -c 300000 ZUL-120.exe; echo "otro cambio"; } >ZUL-121.exe
digest() { b2sum -- "$1" | cut -d' ' -f1; }

# --- nginx on loopback, serving $work/served -----------------------------------
# over HTTP, over HTTPS with a certificate of a throwaway authority, and
# under /moved/, which redirects to the same files.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port) tls_port=$(free_port)
mkdir tls
(
  cd tls &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=zul test CA' -keyout ca.key \
      -out ca.pem &&
    openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr &&
    printf 'subjectAltName=IP:127.0.0.1\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem
) >/dev/null 2>&1 || exit 1
mkdir nginx
user_line=
[ "$(id -u)" -eq 0 ] && user_line="user nobody nogroup;"
cat >nginx/nginx.conf <<EOF
$user_line
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    root $work/served;
    location /moved/ { rewrite ^/moved/(.*)\$ /\$1 redirect; }
  }
}
EOF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT
address=http://127.0.0.1:$port/ZUL/
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
for _ in $(seq 50); do
  listening && break
  sleep 0.1
done
listening || { cat nginx/error.log; exit 1; }

# checked FOLDER MODE [CHECK_ARGUMENT...] checks FOLDER/ZUL as a folder
# (MODE folder) or served by nginx (MODE address); prints the check's
# output and returns its exit status.
checked() {
  local folder=$1 mode=$2
  shift 2
  if [ "$mode" = folder ]; then
    "$scripts/check" "$folder/ZUL" key.pub "$@" 2>&1
  else
    ln -sfn "$folder" served
    "$scripts/check" "$address" key.pub "$@" 2>&1
  fi
}

# sound WHAT FOLDER [CHECK_ARGUMENT...]: nothing an installation would
# refuse or pass over, in both modes.
sound() {
  local what=$1 folder=$2 mode out status
  shift 2
  for mode in folder address; do
    out=$(checked "$folder" "$mode" "$@")
    status=$?
    expect "$what ($mode) passes" 0 "$status"
    [ "$status" -eq 0 ] || printf '%s\n' "$out"
    if grep -q '^problema: ' <<<"$out"; then expect "$what ($mode): no problem" "" "$out"; fi
  done
}

# published WHAT COMMAND...: a publishing script that ends by checking what
# it wrote succeeds and says what to upload, VERSION.txt last.
published() {
  local what=$1 out status
  shift
  out=$("$@" 2>&1)
  status=$?
  expect "$what: the script succeeds" 0 "$status"
  [ "$status" -eq 0 ] || printf '%s\n' "$out"
  expect "$what: VERSION.txt uploaded last" "ZUL/VERSION.txt, la ultima" \
    "$(grep -E '^  [0-9]+\. ' <<<"$out" | tail -n 1 | sed 's|.*/ZUL/||; s|^|ZUL/|')"
}

# --- the sound folders -------------------------------------------------------
published "a first release" "$scripts/publish" 100 ZUL-100.exe key.key first
sound "a first release" first
cp -a first patched
# 120 is signed after 100, as a later release is.
sleep 1
published "a patch" "$scripts/publish" 120 ZUL-120.exe key.key patched --from ZUL-100.exe
sound "a patch" patched --from ZUL-100.exe
expect "the patch written" 1 "$(ls patched/ZUL/120/patches | grep -c "$(digest ZUL-100.exe)")"
cp -a patched site
published "an updater build" "$scripts/publish-updater" 2 "$build" key.key site
sound "an updater build" site --from ZUL-100.exe
cp -a site rolled
published "a rollout" "$scripts/rollout" release 10 rolled key.key
sound "a rollout" rolled --from ZUL-100.exe
# Withdrawn: halted, then the release before it published again, with a
# patch from the withdrawn one for those who took it.
cp -a rolled withdrawn
cp withdrawn/ZUL/VERSION.txt before-withdrawal.txt
published "a halt" "$scripts/rollout" release 0 withdrawn key.key
published "a withdrawal" "$scripts/publish" 100 ZUL-100.exe key.key withdrawn --replace \
  --from withdrawn/ZUL/120/ZUL.exe
sound "a withdrawal" withdrawn --from ZUL-120.exe --previous before-withdrawal.txt
cp -a site renewed
published "a renewal" "$scripts/renew-version" renewed key.key
sound "a renewal" renewed --from ZUL-100.exe --previous site/ZUL/VERSION.txt

# The transfer is the installations': it follows redirects, and over HTTPS
# it trusts only the system's authorities (this one only where it is made
# libcurl's bundle for the check alone, which takes root).
ln -sfn site served
out=$("$scripts/check" "http://127.0.0.1:$port/moved/ZUL/" key.pub --from ZUL-100.exe 2>&1)
expect "through a redirect: passes" 0 "$?"
[ -z "$(grep '^problema' <<<"$out")" ] || printf '%s\n' "$out"
out=$("$scripts/check" "https://127.0.0.1:$tls_port/ZUL/" key.pub 2>&1)
expect "an untrusted certificate: a problem" 1 "$?"
expect "an untrusted certificate: names VERSION.txt" 1 \
  "$(grep -c '^problema: VERSION.txt: .*conexion segura' <<<"$out")"
if [ "$(id -u)" -eq 0 ] && command -v unshare curl-config >/dev/null; then
  out=$(unshare --mount --propagation private sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' \
    trusting tls/ca.pem "$(curl-config --ca)" "$scripts/check" "https://127.0.0.1:$tls_port/ZUL/" \
    key.pub --from ZUL-100.exe 2>&1)
  expect "over HTTPS from a trusted authority: passes" 0 "$?"
  [ -z "$(grep '^problema' <<<"$out")" ] || printf '%s\n' "$out"
fi

# --- the mistakes -------------------------------------------------------------
# sign_version FOLDER SECONDS signs FOLDER/ZUL/VERSION.txt's lines again as
# scripts/renew-version does, as if the clock read SECONDS.
sign_version() (
  source "$scripts/lib/version-file.sh"
  when=$2
  date() { echo "$when"; }
  file=$1/ZUL/VERSION.txt
  signed_lines "$file" >"$file.new"
  sign_statement "$file.new" 14 "$(statement_field "$file" release)" \
    "$(statement_field "$file" updater)" key.key && mv "$file.new" "$file"
)
now=$(date +%s)
day=86400

# row NAME STATUS LEVEL FILE MODES [CHECK_ARGUMENT...] checks rows/NAME,
# which the caller has changed as the mistake NAME does, in each of MODES
# ("folder address" or "folder"): the exit status is STATUS and a line
# "LEVEL: FILE: " names the file at fault.
row() {
  local name=$1 status=$2 level=$3 file=$4 modes=$5 mode out got
  shift 5
  for mode in $modes; do
    out=$(checked "rows/$name" "$mode" "$@")
    got=$?
    expect "$name ($mode): exit status" "$status" "$got"
    if ! grep -qF -- "$level: $file: " <<<"$out"; then
      expect "$name ($mode): names $file" "$level: $file: ..." "$out"
    fi
  done
}
mkdir rows
copy() { cp -a site "rows/$1"; }
from100=(--from ZUL-100.exe)

mkdir rows/untrusted_key
"$scripts/publish" 120 ZUL-120.exe other.key rows/untrusted_key >/dev/null 2>&1
row untrusted_key 1 problema VERSION.txt "folder address"
row untrusted_key 1 problema 120/ZUL.exe.minisig "folder address"

copy resigned
minisign -S -s other.key -m rows/resigned/ZUL/120/ZUL.exe -x rows/resigned/ZUL/120/ZUL.exe.minisig \
  -t "$(printf 'timestamp:%s\tfile:ZUL.exe\ttag:120\thashed' "$now")" >/dev/null
row resigned 1 problema 120/ZUL.exe.minisig "folder address" "${from100[@]}"

copy no_release_folder
rm -rf rows/no_release_folder/ZUL/120
row no_release_folder 1 problema 120/ZUL.exe.minisig "folder address"

copy half_release
truncate -s $(($(stat -c %s ZUL-120.exe) / 2)) rows/half_release/ZUL/120/ZUL.exe
row half_release 1 problema 120/ZUL.exe "folder address" "${from100[@]}"

copy patch_from_elsewhere
row patch_from_elsewhere 1 problema "120/patches/$(digest ZUL-110.exe).zst" "folder address" \
  --from ZUL-110.exe

copy wrong_patch
zstd -q -f -19 --patch-from=ZUL-100.exe -o "rows/wrong_patch/ZUL/120/patches/$(digest ZUL-100.exe).zst" \
  ZUL-110.exe 2>/dev/null
row wrong_patch 1 problema "120/patches/$(digest ZUL-100.exe).zst" "folder address" "${from100[@]}"

copy expired
sign_version rows/expired $((now - 20 * day))
row expired 1 problema VERSION.txt "folder address" "${from100[@]}"

copy expiring
sign_version rows/expiring $((now - 12 * day))
row expiring 0 aviso VERSION.txt "folder address" "${from100[@]}"

copy future
sign_version rows/future $((now + 2 * day))
row future 1 problema VERSION.txt "folder address" "${from100[@]}"

# Renewed from a copy taken before 120 was published: it names 100.
copy stale
cp -a first stale-copy
sign_version stale-copy $((now + 60))
cp stale-copy/ZUL/VERSION.txt rows/stale/ZUL/VERSION.txt
row stale 1 problema VERSION.txt "folder address" --previous site/ZUL/VERSION.txt

copy replayed
cp -a site later
sign_version later $((now + 3600))
row replayed 1 problema VERSION.txt "folder address" --previous later/ZUL/VERSION.txt

copy build_other_key
"$scripts/publish-updater" 2 "$build" other.key rows/build_other_key --unchecked >/dev/null 2>&1
row build_other_key 1 problema updater/2/updater.exe.minisig "folder address" "${from100[@]}"

copy build_without_key
"$scripts/publish-updater" 2 "$build_without_key" key.key rows/build_without_key --unchecked \
  >/dev/null 2>&1
row build_without_key 1 problema updater/2/updater.exe "folder address" "${from100[@]}"

copy build_misnumbered
"$scripts/publish-updater" 3 "$build" key.key rows/build_misnumbered --unchecked >/dev/null 2>&1
row build_misnumbered 1 problema updater/3/updater.exe "folder address" "${from100[@]}"

copy other_signature
cp rows/other_signature/ZUL/100/ZUL.exe.minisig rows/other_signature/ZUL/120/ZUL.exe.minisig
row other_signature 1 problema 120/ZUL.exe.minisig "folder address" "${from100[@]}"

# 120 published again elsewhere, and only its signature and VERSION.txt uploaded.
copy half_republished
cp -a site republished
"$scripts/publish" 120 ZUL-121.exe key.key republished --replace >/dev/null 2>&1
cp republished/ZUL/120/ZUL.exe.minisig rows/half_republished/ZUL/120/
cp republished/ZUL/VERSION.txt rows/half_republished/ZUL/
row half_republished 1 problema 120/ZUL.exe "folder address"

copy edited
sed -i '2s/^updater 2$/updater 3/' rows/edited/ZUL/VERSION.txt
row edited 1 problema VERSION.txt "folder address" "${from100[@]}"

copy share_after
echo "rollout release 10" >>rows/share_after/ZUL/VERSION.txt
row share_after 1 problema VERSION.txt "folder address" "${from100[@]}"

copy closed_compressed
chmod 000 rows/closed_compressed/ZUL/120/ZUL.exe.zst
row closed_compressed 1 problema 120/ZUL.exe.zst "folder address" "${from100[@]}"

copy closed_release
chmod 000 rows/closed_release/ZUL/120/ZUL.exe
row closed_release 1 problema 120/ZUL.exe "folder address" "${from100[@]}"

copy no_build_signature
rm rows/no_build_signature/ZUL/updater/2/updater.exe.minisig
row no_build_signature 1 problema updater/2/updater.exe.minisig "folder address" "${from100[@]}"

copy unsigned
printf '\357\273\277120\nupdater 2\n' >rows/unsigned/ZUL/VERSION.txt
row unsigned 1 problema VERSION.txt "folder address" "${from100[@]}"

copy leftover
cp rows/leftover/ZUL/VERSION.txt rows/leftover/ZUL/VERSION.txt.new
row leftover 0 aviso VERSION.txt.new folder "${from100[@]}"

copy stray_patch
stray=120/patches/$(digest ZUL-110.exe).zst
cp "rows/stray_patch/ZUL/120/patches/$(digest ZUL-100.exe).zst" "rows/stray_patch/ZUL/$stray"
row stray_patch 0 aviso "$stray" folder "${from100[@]}"

# What is given in the wrong place is a usage error that says so.
out=$("$scripts/check" key.pub site/ZUL 2>&1)
expect "keys before the folder: usage error" 2 "$?"
expect "keys before the folder: said" 1 "$(grep -c 'primero va la carpeta' <<<"$out")"
out=$("$scripts/check" site key.pub 2>&1)
expect "the folder above ZUL/: usage error" 2 "$?"
expect "the folder above ZUL/: said" 1 "$(grep -c 'site/ZUL si' <<<"$out")"
expect "a secret key as the public one: usage error" 2 \
  "$("$scripts/check" site/ZUL key.key >/dev/null 2>&1; echo $?)"

[[ $failed == 0 ]] && echo "publisher's check: ok"
exit "$failed"
