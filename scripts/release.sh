#!/usr/bin/env bash
# Puts what a release ships into one folder (make release, after make package and
# make package-windows): the two Debian packages, the Windows installer, the signed
# ovrin-serve.exe and ovrin-demo.exe (with the demo's data file), SHA256SUMS over all of them,
# and the bill of materials ovrin-<version>.cdx.json (CycloneDX).
#   release.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-release}
build=${BUILD_DIR:-build}
win=${WIN_BUILD_DIR:-build-win}
version=$(sed -nE 's/^project\(ovrin .*VERSION ([0-9.]+)\).*/\1/p' CMakeLists.txt)

files=(
  "$build/ovrin-console_${version}_amd64.deb"
  "$build/ovrin-serve_${version}_amd64.deb"
  "$win/Ovrin-Console-Setup-$version.exe"
  "$win/signed/ovrin-serve.exe"
  "$win/signed/ovrin-demo.exe"
  "$win/ovrin-demo.json"
)
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "release: $f is missing (make package package-windows)" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"
cp "${files[@]}" "$out/"
node scripts/sbom.mjs "$win" >"$out/ovrin-$version.cdx.json"
# Every file but the sums themselves, sorted by name, in sha256sum's own format.
(cd "$out" && LC_ALL=C ls -1 | grep -vx SHA256SUMS | xargs sha256sum >SHA256SUMS)
sig=$(mktemp -u)
if osslsigncode extract-signature -in "$out/Ovrin-Console-Setup-$version.exe" -out "$sig" >/dev/null 2>&1; then
  echo "release: the Windows files are signed"
else
  echo "release: the Windows files are unsigned"
fi
rm -f "$sig"
echo "release: $(realpath "$out")"
sed 's/^/  /' "$out/SHA256SUMS"
