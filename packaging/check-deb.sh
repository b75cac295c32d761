#!/usr/bin/env bash
# check-deb.sh BUILD_DIR: builds both .deb files with CPack into a temporary folder and checks
# them as Debian and a desktop would: names, root ownership, Depends from dpkg-shlibdeps,
# lintian without errors, the desktop entry, AppStream metainfo, icons, the systemd unit and
# the nginx example. Prints one line per check and ends with "N passed, N failed".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
# shellcheck disable=SC1091
source "$build/packaging/check-deb.env"  # id, sizes, version
tmp=$(mktemp -d /tmp/ovrin-check-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

passed=0 failed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
# check NAME COMMAND...: runs the command quietly, shows its output only when it fails.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass "$name"; else fail "$name"; echo "$out" | sed 's/^/    /'; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  fail "cpack builds the packages"
  sed 's/^/    /' "$tmp/cpack.log"
  finish
fi
pass "cpack builds the packages"

console="$tmp/out/ovrin-console_${version}_amd64.deb"
serve="$tmp/out/ovrin-serve_${version}_amd64.deb"
for deb in "$console" "$serve"; do
  [ -f "$deb" ] || { fail "$(basename "$deb") built (found: $(ls "$tmp/out"))"; finish; }
done
pass "both files named <package>_<version>_amd64.deb"

# Every file and folder belongs to root, nothing is writable by others, and dpkg-shlibdeps
# has filled Depends with the shared libraries the executable links.
owned_by_root() { ! dpkg-deb -c "$1" | awk '$2 != "root/root" {print; bad=1} END {exit !bad}'; }
not_world_writable() { ! dpkg-deb -c "$1" | awk '$1 ~ /^.{8}w/ {print; bad=1} END {exit !bad}'; }
depends_on() { dpkg-deb -f "$1" Depends | tr ',' '\n' | grep -qE "^ *$2( |$)" || { dpkg-deb -f "$1" Depends; return 1; }; }
for deb in "$console" "$serve"; do
  name=$(basename "$deb")
  check "$name: every file owned by root" owned_by_root "$deb"
  check "$name: nothing writable by others" not_world_writable "$deb"
  check "$name: Depends computed (libc6)" depends_on "$deb" libc6
  check "$name: Description has a summary and a long text" \
    bash -c '[ "$(dpkg-deb -f "$1" Description | wc -l)" -ge 3 ]' _ "$deb"
done
check "ovrin-console Depends on WebKitGTK" depends_on "$console" 'libwebkit2gtk-4\.1-0'
check "ovrin-serve Depends on Brotli's decoder" depends_on "$serve" 'libbrotli1'

# lintian: no error. The warnings kept are listed, with the reason, in packaging/README.md.
for deb in "$console" "$serve"; do
  lintian --tag-display-limit 0 --fail-on error "$deb" >"$tmp/lintian.log" 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then pass "lintian $(basename "$deb"): no error"; else fail "lintian $(basename "$deb")"; fi
  sed 's/^/    /' "$tmp/lintian.log"
done

dpkg-deb -x "$console" "$tmp/console"
dpkg-deb -x "$serve" "$tmp/serve"

# The console: executable, desktop entry, metainfo, icons.
exe="$tmp/console/usr/bin/ovrin-console"
check "ovrin-console is an ELF executable" bash -c '[ -x "$1" ] && file -b "$1" | grep -q "^ELF"' _ "$exe"
entry="$tmp/console/usr/share/applications/$id.desktop"
check "desktop-file-validate $id.desktop" desktop-file-validate "$entry"
check "desktop entry names the console, its executable and icon" bash -c '
  grep -qx "Name=Ovrin 运维控制台" "$1" &&
  [ -x "$2/usr/bin/$(sed -n "s/^Exec=\([^ ]*\).*/\1/p" "$1")" ] &&
  [ "$(sed -n "s/^Icon=//p" "$1")" = "$3" ]' _ "$entry" "$tmp/console" "$id"
metainfo="$tmp/console/usr/share/metainfo/$id.metainfo.xml"
check "appstreamcli validate --no-net $id.metainfo.xml" appstreamcli validate --no-net --pedantic "$metainfo"
check "metainfo launches the desktop entry" grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"

icons_ok() {
  local size png got corner centre
  for size in $sizes; do
    png="$tmp/console/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
    [ -f "$png" ] || { echo "icon ${size}x${size} missing"; return 1; }
    got=$(identify -format '%w %h' "$png")
    [ "$got" = "$size $size" ] || { echo "icon ${size}x${size} is $got"; return 1; }
    # the corner is the brand blue, the centre the white shield
    corner=$(convert "$png" -format '%[hex:p{0,0}]' info:)
    centre=$(convert "$png" -format "%[hex:p{$((size / 2)),$((size / 2))}]" info:)
    [[ "$corner" == 0087FF* ]] || { echo "icon ${size}: corner is $corner"; return 1; }
    [[ "$centre" == FFFFFF* ]] || { echo "icon ${size}: centre is $centre"; return 1; }
  done
  [ -f "$tmp/console/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || { echo "scalable icon missing"; return 1; }
}
check "icons at $sizes and scalable" icons_ok

# The web host: executable, unit, nginx example, manual page.
check "ovrin-serve answers --help" bash -c '"$1" --help | grep -q "usage: ovrin-serve"' _ "$tmp/serve/usr/bin/ovrin-serve"
check "manual pages" test -f "$tmp/serve/usr/share/man/man1/ovrin-serve.1.gz" -a -f "$tmp/console/usr/share/man/man1/ovrin-console.1.gz"
unit="$tmp/serve/lib/systemd/system/ovrin-serve.service"
check "ovrin-serve.service in /lib/systemd/system" test -f "$unit"
# systemd-analyze verify looks for ExecStart's program, and for the targets a service depends
# on by default, in the root it is given: the package's files over this system's own units.
# (The manual page named by Documentation= is checked above, in the package itself.)
cp -a "$tmp/serve" "$tmp/system-root"
cp -a /lib/systemd/system/. "$tmp/system-root/lib/systemd/system/"
# verify exits 0 on a value it ignores ("Failed to parse ..., ignoring"): anything it says fails.
verify_unit() {
  local said
  said=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no --root="$tmp/system-root" \
    /lib/systemd/system/ovrin-serve.service 2>&1) && [ -z "$said" ] || { echo "$said"; return 1; }
}
check "systemd-analyze verify ovrin-serve.service" verify_unit
check "unit: dynamic user, strict protection, no new privileges, no writable path" bash -c '
  grep -qx "DynamicUser=yes" "$1" && grep -qx "ProtectSystem=strict" "$1" && grep -qx "NoNewPrivileges=yes" "$1" &&
  ! grep -qE "^(ReadWritePaths|StateDirectory|CacheDirectory|LogsDirectory|RuntimeDirectory)=" "$1"' _ "$unit"
check "nginx example under /usr/share/doc" test -f "$tmp/serve/usr/share/doc/ovrin-serve/examples/nginx/ovrin-console.conf"

finish
