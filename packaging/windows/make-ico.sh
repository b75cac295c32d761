#!/usr/bin/env bash
# make-ico.sh OUT.ico SIZE:IMAGE.png... — packs square PNG images, in the order given, into one
# Windows icon file whose entries keep the PNG compression (as Windows Vista and later read
# them). Each image is stored as 32-bit RGBA (ImageMagick's PNG32), as the entries declare.
set -euo pipefail
out=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
images=()
for entry in "$@"; do
  size=${entry%%:*}
  convert "${entry#*:}" "PNG32:$tmp/$size.png"
  images+=("$size:$tmp/$size.png")
done
set -- "${images[@]}"
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
count=$#
offset=$((6 + 16 * count))
{
  le16 0; le16 1; le16 "$count"
  for entry in "$@"; do
    size=${entry%%:*}
    bytes=$(stat -c %s "${entry#*:}")
    side=$((size >= 256 ? 0 : size))  # 0 stands for 256
    printf "\\x$(printf %02x $side)\\x$(printf %02x $side)\\x00\\x00"
    le16 1; le16 32; le32 "$bytes"; le32 "$offset"
    offset=$((offset + bytes))
  done
  for entry in "$@"; do cat "${entry#*:}"; done
} >"$out"
