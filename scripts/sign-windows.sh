#!/usr/bin/env bash
# Gives one Windows file an Authenticode signature (SHA-256) with osslsigncode, in place:
#   sign-windows.sh SETTINGS FILE
# SETTINGS is the file the Windows build writes from the signing material it was given
# (packaging/windows/CMakeLists.txt): lines KEY=VALUE with SIGN_CERT and SIGN_KEY, or
# SIGN_PKCS12; SIGN_PASSWORD_FILE when the key or the PKCS#12 file has a password;
# SIGN_TIMESTAMP_URL for an RFC 3161 time-stamp server (none by default); SOURCE_DATE_EPOCH.
# The password goes to osslsigncode as a file name, never on a command line that ps shows.
# The signing time is the last commit's time, so signing the same file twice gives the same bytes.
set -euo pipefail
settings=$1
file=$2

SIGN_CERT="" SIGN_KEY="" SIGN_PKCS12="" SIGN_PASSWORD_FILE="" SIGN_TIMESTAMP_URL="" SOURCE_DATE_EPOCH=""
while IFS='=' read -r key value; do
  case "$key" in
    SIGN_CERT|SIGN_KEY|SIGN_PKCS12|SIGN_PASSWORD_FILE|SIGN_TIMESTAMP_URL|SOURCE_DATE_EPOCH) printf -v "$key" '%s' "$value" ;;
  esac
done <"$settings"

args=(sign -h sha2 -n "Ovrin 运维控制台")
if [ -n "$SIGN_PKCS12" ]; then
  args+=(-pkcs12 "$SIGN_PKCS12")
else
  args+=(-certs "$SIGN_CERT" -key "$SIGN_KEY")
fi
[ -z "$SIGN_PASSWORD_FILE" ] || args+=(-readpass "$SIGN_PASSWORD_FILE")
[ -z "$SOURCE_DATE_EPOCH" ] || args+=(-time "$SOURCE_DATE_EPOCH")
[ -z "$SIGN_TIMESTAMP_URL" ] || args+=(-ts "$SIGN_TIMESTAMP_URL")

# A file signed before (an earlier run over the same output) loses that signature first, so the
# result is the same as signing the freshly linked file.
tmp="$file.signing"
trap 'rm -f "$tmp" "$tmp.in" "$tmp.sig"' EXIT
rm -f "$tmp" "$tmp.in" "$tmp.sig"
if osslsigncode extract-signature -in "$file" -out "$tmp.sig" >/dev/null 2>&1; then
  osslsigncode remove-signature -in "$file" -out "$tmp.in" >/dev/null
else
  cp "$file" "$tmp.in"
fi
if ! out=$(osslsigncode "${args[@]}" -in "$tmp.in" -out "$tmp" 2>&1); then
  echo "$out" >&2
  echo "sign-windows: could not sign $file" >&2
  exit 1
fi
mv "$tmp" "$file"
