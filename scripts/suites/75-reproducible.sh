#!/usr/bin/env bash
# Two builds of the same sources, in two folders of different depth, one after the other, give
# the same bytes: the catalogue generated from the pages' export, the Linux ovrin-serve, the
# ovrin-serve Debian package, the Windows ovrin-console.exe and the installer that packs it.
# The pages' export (web/out) is built once and copied into both checkouts; that the export
# itself builds the same twice, and every other shipped file, is the release's full comparison
# (README.md, "Checking a release").
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
root=$(pwd)
suite=75-reproducible
passed=0
failed=0
pass() { echo "  ok   $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL $1"; failed=$((failed + 1)); failure $suite "$1"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ovrin-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=${JOBS:-2}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
# The Windows libraries fetched by make windows (Debian's brotli and httplib sources, the
# WebView2 SDK); the 55-windows suite builds them, this one only copies them.
deps=$root/build-win/_deps
if [ ! -f web/out/index.html ] || ! compgen -G "$deps/nuget/microsoft.web.webview2/*/build/native/x64/WebView2Loader.dll" >/dev/null; then
  make --no-print-directory windows >"$work/prepare.log" 2>&1 || { tail -n 20 "$work/prepare.log"; fail "make windows failed"; report $suite $passed $failed; exit 1; }
fi

# build_in FOLDER: a copy of the checkout (tracked and new files, as they are now), its pages'
# export and Windows libraries, then the Linux and Windows builds of the compared files.
build_in() {
  local src=$1/ovrin
  mkdir -p "$src"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
  ln -s "$root/web/node_modules" "$src/web/node_modules"  # read by nothing compared here
  cp -r web/out "$src/web/out"
  mkdir -p "$src/win-deps"
  cp -r "$deps/brotli" "$deps/httplib" "$src/win-deps/"
  (cd "$deps" && cp -r --parents nuget/microsoft.web.webview2/*/build/native "$src/win-deps/")
  (
    cd "$src" || exit 1
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOVRIN_BUILD_GTK=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON &&
    cmake --build build -j "$jobs" --target catalogue-gen ovrin-serve ovrin-serve_docs &&
    (cd build && cpack -G DEB -B "$(pwd)/deb") &&
    cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DOVRIN_HOST_BUILD="$src/build" -DOVRIN_WIN_DEPS="$src/win-deps" &&
    cmake --build build-win -j "$jobs" --target installer
  ) >"$1.log" 2>&1
}

started=$SECONDS
built=1
build_in "$work/a" || { tail -n 30 "$work/a.log"; built=0; }
# The second folder sits deeper and under another name: any build path left in a file shows.
[ "$built" = 1 ] && { build_in "$work/second/checkout" || { tail -n 30 "$work/second/checkout.log"; built=0; }; }
echo "two builds in $((SECONDS - started)) s"
if [ "$built" = 0 ]; then
  fail "the two builds did not both finish"
  report $suite $passed $failed
  exit 1
fi

a=$work/a/ovrin
b=$work/second/checkout/ovrin
version=$(sed -nE 's/^project\(ovrin .*VERSION ([0-9.]+)\).*/\1/p' CMakeLists.txt)
for file in build/generated/catalogue/embedded.cpp build/ovrin-serve "build/deb/ovrin-serve_${version}_amd64.deb" \
            build-win/signed/ovrin-console.exe "build-win/Ovrin-Console-Setup-$version.exe"; do
  if [ ! -f "$a/$file" ] || [ ! -f "$b/$file" ]; then
    fail "$file was not built in both folders"
  elif cmp -s "$a/$file" "$b/$file"; then
    pass "$file is the same in both builds ($(sha256sum "$a/$file" | cut -c1-16))"
  else
    fail "$file differs between the two builds: $(cmp "$a/$file" "$b/$file" | head -n 1)"
  fi
done
# The comparison means something only if what was compared holds what varies: the PE time
# stamp field, and members with modification times.
stamp=$(x86_64-w64-mingw32-objdump -p "$a/build-win/signed/ovrin-console.exe" | sed -nE 's/^Time\/Date\s+(.*)$/\1/p')
echo "  ovrin-console.exe's PE time stamp: $stamp"
deb_times=$(dpkg-deb --fsys-tarfile "$a/build/deb/ovrin-serve_${version}_amd64.deb" | tar -tvf - | awk '{print $4" "$5}' | sort -u)
if [ "$(wc -l <<<"$deb_times")" = 1 ] && [ "$(date -u -d "$(head -n 1 <<<"$deb_times")" +%s)" -le "$SOURCE_DATE_EPOCH" ]; then
  pass "every member of the package is dated at or before the last commit ($deb_times)"
else
  fail "the package's members carry these times: $(tr '\n' ';' <<<"$deb_times")"
fi
report $suite $passed $failed
