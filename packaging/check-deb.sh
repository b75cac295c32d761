#!/usr/bin/env bash
# check-deb.sh BUILD_DIR IDENTIFIER "SIZES": builds the .deb with CPack into a temporary folder,
# unpacks it with dpkg -x and checks the executable, the desktop entry and the icons.
set -euo pipefail
build=$1 id=$2 sizes=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(find "$tmp/out" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || fail "no .deb produced"
dpkg-deb -x "$deb" "$tmp/root"

[ "$(dpkg-deb -f "$deb" Package)" = ovrin-console ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 0.1.0 ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -q libwebkit2gtk-4.1 || fail "Depends lacks WebKitGTK: $(dpkg-deb -f "$deb" Depends)"

exe="$tmp/root/usr/bin/ovrin-console"
[ -x "$exe" ] || fail "usr/bin/ovrin-console missing or not executable"
file -b "$exe" | grep -q '^ELF' || fail "ovrin-console is not an ELF executable"

entry="$tmp/root/usr/share/applications/$id.desktop"
[ -f "$entry" ] || fail "desktop entry $id.desktop missing"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
fi
grep -qx 'Name=Ovrin 运维控制台' "$entry" || fail "desktop entry Name"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$tmp/root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not in the package"
[ "$(sed -n 's/^Icon=//p' "$entry")" = "$id" ] || fail "desktop entry Icon"

for size in $sizes; do
  png="$tmp/root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "icon ${size}x${size} missing"
  got=$(identify -format '%w %h' "$png")
  [ "$got" = "$size $size" ] || fail "icon ${size}x${size} is $got"
  # the corner is the brand blue, the centre the white shield
  corner=$(convert "$png" -format '%[hex:p{0,0}]' info:)
  centre=$(convert "$png" -format "%[hex:p{$((size / 2)),$((size / 2))}]" info:)
  [[ "$corner" == 0087FF* ]] || fail "icon ${size}: corner is $corner"
  [[ "$centre" == FFFFFF* ]] || fail "icon ${size}: centre is $centre"
done
[ -f "$tmp/root/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "scalable icon missing"
echo "ok: $(basename "$deb")"
