#!/usr/bin/env bash
# The release's bill of materials, and reproducible builds.
# Two builds of the same sources, in two folders of different depth, one after the other, the
# first under umask 077 (as on a hardened build host) and the second under 022, give the same
# bytes: the catalogue generated from the pages' export, the Linux ovrin-serve, the ovrin-serve
# Debian package and the Windows ovrin-console.exe. The installer, the other Windows
# programs and the desktop package are left to the release's full comparison: building them
# twice here would add minutes to every test run for files made by the same flags (70-packaging
# packs both Debian packages of one build under umask 077 and 022 and compares them).
# The pages' export (web/out) is built once and copied into both checkouts; that the export
# itself builds the same twice, and every other shipped file, is the release's full comparison
# (README.md, "Checking a release").
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
root=$(pwd)
suite=75-release

work=$(mktemp -d "${TMPDIR:-/tmp}/ovrin-repro.XXXXXX")
trap 'discard "$work"' EXIT
jobs=${JOBS:-2}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
# The Windows libraries make windows fetches (Debian's brotli source, the WebView2 SDK), copied
# into both checkouts; scripts/test.sh has built the pages' export.
deps=$root/build-win/_deps
if ! bash scripts/windows-deps.sh "$deps" >"$work/deps.log" 2>&1 || [ ! -f web/out/index.html ]; then
  tail -n 20 "$work/deps.log"
  fail "the Windows libraries or the pages' export are missing"
  report $suite $passed $failed
  exit 1
fi
# ---- the bill of materials: what the programs are made of, in CycloneDX --------------------------
# It must name what the export bundles (npm's production tree, react included), what the Linux
# programs link, what the Windows build compiles in, and nothing the tests alone use.
if node scripts/sbom.mjs build-win >"$work/bom.json" 2>"$work/bom.log"; then
  node -e '
    const bom = require(process.argv[1]);
    const has = (name) => bom.components.find((c) => c.name === name);
    const checks = [
      ["CycloneDX 1.5", bom.bomFormat === "CycloneDX" && bom.specVersion === "1.5" && /^urn:uuid:/.test(bom.serialNumber)],
      ["the export'"'"'s npm packages next, react and react-dom with their versions",
       ["next", "react", "react-dom"].every((n) => has(n) && has(n).purl === `pkg:npm/${n}@${has(n).version}`)],
      ["no package only the tests or the build tools use", !["vitest", "jsdom", "playwright-core", "typescript", "googletest", "cpp-httplib", "libcpp-httplib-dev"].some(has)],
      ["the WebKitGTK and GTK libraries the console links, from dpkg", ["libwebkit2gtk-4.1-0", "libgtk-3-0"].every((n) => has(n) && /^pkg:deb\/debian\//.test(has(n).purl))],
      ["the Brotli library ovrin-serve links", !!has("libbrotli1")],
      ["the header-only libraries", ["nlohmann-json3-dev", "libboost1.81-dev"].every(has)],
      ["the Brotli sources of the Windows programs", !!has("brotli")],
      ["the WebView2 SDK with its version", /^pkg:nuget\/Microsoft\.Web\.WebView2@\d+\.\d+\.\d+\.\d+$/.test(has("Microsoft.Web.WebView2")?.purl || "")],
    ];
    for (const [name, ok] of checks) console.log(`${ok ? "ok" : "FAIL"} ${name}`);
  ' "$work/bom.json" >"$work/bom-checks"
  while read -r verdict name; do
    [ "$verdict" = ok ] && pass "bill of materials: $name" || fail "bill of materials: $name"
  done <"$work/bom-checks"
  node scripts/sbom.mjs build-win | cmp -s - "$work/bom.json" && pass "bill of materials: the same file when made again" \
    || fail "bill of materials: differs when made again"
else
  fail "scripts/sbom.mjs failed: $(tail -n 3 "$work/bom.log" | tr '\n' ' ')"
fi

# ---- two builds, the same bytes -------------------------------------------------------------------
# Neither build is given signing material: the build goes on with unsigned files.
unset SIGN_CERT SIGN_KEY SIGN_PKCS12 SIGN_PASSWORD_FILE SIGN_TIMESTAMP_URL

# build_in FOLDER UMASK: a copy of the checkout (tracked and new files, as they are now), its pages'
# export and Windows libraries, then the Linux and Windows builds of the compared files.
build_in() {
  local src=$1/ovrin
  umask "$2"
  mkdir -p "$src"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
  ln -s "$root/web/node_modules" "$src/web/node_modules"  # read by nothing compared here
  cp -r web/out "$src/web/out"
  mkdir -p "$src/win-deps"
  cp -r "$deps/brotli" "$src/win-deps/"
  (cd "$deps" && cp -r --parents nuget/microsoft.web.webview2/*/build/native "$src/win-deps/")
  (
    cd "$src" || exit 1
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOVRIN_BUILD_GTK=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON &&
    cmake --build build -j "$jobs" --target catalogue-gen ovrin-serve ovrin-serve_docs &&
    (cd build && cpack -G DEB -B "$(pwd)/deb") &&
    cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DOVRIN_HOST_BUILD="$src/build" -DOVRIN_WIN_DEPS="$src/win-deps" &&
    cmake --build build-win -j "$jobs" --target ovrin-console
  ) >"$1.log" 2>&1
}

started=$SECONDS
built=1
(build_in "$work/a" 077) || { tail -n 30 "$work/a.log"; built=0; }
# The second folder sits deeper and under another name: any build path left in a file shows.
[ "$built" = 1 ] && { (build_in "$work/second/checkout" 022) || { tail -n 30 "$work/second/checkout.log"; built=0; }; }
echo "two builds in $((SECONDS - started)) s"
if [ "$built" = 0 ]; then
  fail "the two builds did not both finish"
  report $suite $passed $failed
  exit 1
fi

notices=$(grep -c 'The Windows files are unsigned' "$work/a.log")
[ "$notices" = 1 ] && pass "without signing material the Windows build says once that its files are unsigned, and goes on" \
  || fail "the unsigned notice appeared $notices times"

a=$work/a/ovrin
b=$work/second/checkout/ovrin
version=$(sed -nE 's/^project\(ovrin .*VERSION ([0-9.]+)\).*/\1/p' CMakeLists.txt)
for file in build/generated/catalogue/embedded.cpp build/ovrin-serve "build/deb/ovrin-serve_${version}_amd64.deb" \
            build-win/ovrin-console.exe; do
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
stamp=$(x86_64-w64-mingw32-objdump -p "$a/build-win/ovrin-console.exe" | sed -nE 's/^Time\/Date\s+(.*)$/\1/p')
echo "  ovrin-console.exe's PE time stamp: $stamp"
deb_times=$(dpkg-deb --fsys-tarfile "$a/build/deb/ovrin-serve_${version}_amd64.deb" | tar -tvf - | awk '{print $4" "$5}' | sort -u)
if [ "$(wc -l <<<"$deb_times")" = 1 ] && [ "$(date -u -d "$(head -n 1 <<<"$deb_times")" +%s)" -le "$SOURCE_DATE_EPOCH" ]; then
  pass "every member of the package is dated at or before the last commit ($deb_times)"
else
  fail "the package's members carry these times: $(tr '\n' ';' <<<"$deb_times")"
fi
report $suite $passed $failed
