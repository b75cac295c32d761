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

# pass and fail, each check a line ("  ok   ..." or "  FAIL ... (file:line)").
# shellcheck disable=SC1091
source "$here/../scripts/lib/report.sh"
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

# Dated by the last commit, as `make package` dates them, so that two packings compare equal.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct)}
# Packed under umask 077, as a hardened build host does: nothing of the packages may depend on it.
if ! (umask 077 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out") >"$tmp/cpack.log" 2>&1; then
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
# Packed again under umask 022 from the same build: the same bytes.
same_under_022() {
  local deb
  (umask 022 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out-022") >"$tmp/cpack-022.log" 2>&1 ||
    { tail -n 20 "$tmp/cpack-022.log"; return 1; }
  for deb in "$console" "$serve"; do
    cmp "$deb" "$tmp/out-022/$(basename "$deb")" || return 1
  done
}
check "both packages are the same bytes under umask 077 and 022" same_under_022

# Every file and folder belongs to root, nothing is writable by others, and dpkg-shlibdeps
# has filled Depends with the shared libraries the executable links.
# Every folder 0755, whatever the umask of the build: a folder the package creates must be
# readable by everyone once installed (/usr/share/doc/<package> among them).
folders_0755() { ! dpkg-deb -c "$1" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print; bad=1} END {exit !bad}'; }
owned_by_root() { ! dpkg-deb -c "$1" | awk '$2 != "root/root" {print; bad=1} END {exit !bad}'; }
not_world_writable() { ! dpkg-deb -c "$1" | awk '$1 ~ /^.{8}w/ {print; bad=1} END {exit !bad}'; }
depends_on() { dpkg-deb -f "$1" Depends | tr ',' '\n' | grep -qE "^ *$2( |$)" || { dpkg-deb -f "$1" Depends; return 1; }; }
for deb in "$console" "$serve"; do
  name=$(basename "$deb")
  check "$name: every file owned by root" owned_by_root "$deb"
  check "$name: every folder is 0755" folders_0755 "$deb"
  check "$name: nothing writable by others" not_world_writable "$deb"
  check "$name: Depends computed (libc6)" depends_on "$deb" libc6
  check "$name: Description has a summary and a long text" \
    bash -c '[ "$(dpkg-deb -f "$1" Description | wc -l)" -ge 3 ]' _ "$deb"
done
check "ovrin-console Depends on WebKitGTK" depends_on "$console" 'libwebkit2gtk-4\.1-0'
check "ovrin-serve Depends on Brotli's decoder" depends_on "$serve" 'libbrotli1'
# Without a CJK font every Chinese text of the window is a row of boxes.
recommends_cjk_font() {
  local got
  got=$(dpkg-deb -f "$1" Recommends)
  [ "$got" = "fonts-noto-cjk | fonts-wqy-microhei" ] || { echo "Recommends: '$got'"; return 1; }
}
check "ovrin-console Recommends a CJK font (fonts-noto-cjk | fonts-wqy-microhei)" recommends_cjk_font "$console"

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
# The unit's sandbox as systemd scores it: exposure 2.0 or less ("OK").
security_ok() {
  local out
  out=$(systemd-analyze security --offline=true --root="$tmp/system-root" --threshold=20 \
    /lib/systemd/system/ovrin-serve.service 2>&1) || { echo "$out" | grep -v "^✓"; return 1; }
  echo "$out" | grep -qE "Overall exposure level for ovrin-serve.service: ([01]\.[0-9]|2\.0) OK" || { echo "$out" | tail -n 3; return 1; }
}
check "systemd-analyze security ovrin-serve.service: exposure 2.0 or less (OK)" security_ok
# This machine may have no running systemd to start the unit with; what can be reproduced
# without it is reproduced: the unit's own command line (on a free port), run as an
# unprivileged user without capabilities or new privileges and with the unit's UMask, serves
# the console and stops with status 0 on SIGTERM.
serves_as_unit() {
  local exec_start out pid port status
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's|^/usr/bin/ovrin-serve|'"$tmp/serve/usr/bin/ovrin-serve"'|; s/--port [0-9]*/--port 0/')
  out="$tmp/serve-unit.out"
  # shellcheck disable=SC2086
  (umask 0077; exec setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all \
     --bounding-set=-all $exec_start) >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 50); do grep -q "serving on" "$out" && break; sleep 0.1; done
  port=$(sed -n 's|.*serving on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$out")
  status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:${port:-1}/login/")
  kill -TERM "$pid"
  wait "$pid"
  local rc=$?
  [ "$status" = 200 ] && [ "$rc" = 0 ] && ! grep -q "warning" "$out" || { echo "status $status, exit $rc"; cat "$out"; return 1; }
}
check "ovrin-serve serves with the unit's command line, unprivileged" serves_as_unit
site="$tmp/serve/usr/share/doc/ovrin-serve/examples/nginx/ovrin-console.conf"
check "nginx example under /usr/share/doc" test -f "$site"
# The example as an administrator would use it, with a throwaway certificate and DH group in
# place of the paths to fill in: nginx -t accepts it.
nginx_accepts_site() {
  local d="$tmp/nginx"
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/key.pem" -out "$d/cert.pem" -days 1 -subj /CN=console.example.com &&
    openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out "$d/dh.pem" &&
    sed -e "s|/etc/ssl/certs/console.example.com.pem|$d/cert.pem|; s|/etc/ssl/private/console.example.com.key|$d/key.pem|" \
      -e "s|/etc/nginx/ffdhe2048.pem|$d/dh.pem|" "$site" >"$d/site.conf" &&
    printf 'pid %s/nginx.pid;\nerror_log %s/error.log;\nevents {}\nhttp {\n access_log off;\n include %s/site.conf;\n}\n' \
      "$d" "$d" "$d" >"$d/nginx.conf" &&
    nginx -t -q -p "$d" -c "$d/nginx.conf" -e "$d/error.log"
}
check "nginx -t accepts the example site" nginx_accepts_site
check "nginx example: GET and HEAD only, intermediate TLS without tickets, HSTS, no framing, fixed redirect" bash -c '
  grep -q "limit_except GET" "$1" && grep -q "ssl_session_tickets off;" "$1" && grep -q "ssl_protocols TLSv1.2 TLSv1.3;" "$1" &&
  grep -q "add_header Strict-Transport-Security" "$1" && grep -q "add_header X-Frame-Options" "$1" &&
  grep -q "return 301 https://\$server_name\$request_uri;" "$1" && ! grep -q "\$host\$request_uri" "$1"' _ "$site"
# The per-client limits (nginx -t above has accepted them in an http block) are in force for the
# site, answer 429, and every client timeout is shorter than nginx's default.
site_limits_ok() {
  local d="$tmp/nginx" name value seconds
  # What nginx itself reads: the whole configuration as nginx -T prints it.
  local conf
  conf=$(nginx -T -q -p "$d" -c "$d/nginx.conf" -e "$d/error.log" 2>/dev/null) || { echo "nginx -T failed"; return 1; }
  grep -qE "^limit_req_zone \\\$binary_remote_addr zone=ovrin_requests:[0-9]+m rate=[0-9]+r/s;" <<<"$conf" &&
    grep -qE "^limit_conn_zone \\\$binary_remote_addr zone=ovrin_connections:[0-9]+m;" <<<"$conf" &&
    grep -qE "^ +limit_req zone=ovrin_requests burst=[0-9]+ nodelay;" <<<"$conf" &&
    grep -qE "^ +limit_conn ovrin_connections [0-9]+;" <<<"$conf" &&
    grep -qE "^ +limit_req_status 429;" <<<"$conf" && grep -qE "^ +limit_conn_status 429;" <<<"$conf" ||
    { echo "per-client limits missing"; return 1; }
  # nginx's defaults: 60 s for the header, the body and sending, 75 s for a kept-alive connection.
  # Read in the HTTPS server block (the upstream block has a keepalive_timeout of its own).
  conf=$(sed -n '/^server {/,/^}/p' <<<"$conf" | sed '/^}/q')
  for name in client_header_timeout:60 client_body_timeout:60 send_timeout:60 keepalive_timeout:75; do
    value=$(sed -nE "s/^ +${name%%:*} ([0-9]+)s;.*/\\1/p" <<<"$conf" | head -n 1)
    seconds=${name##*:}
    [ -n "$value" ] && [ "$value" -lt "$seconds" ] || { echo "${name%%:*} is '${value}', not under ${seconds}s"; return 1; }
  done
}
check "nginx example: per-client request and connection limits (429), client timeouts under the defaults" site_limits_ok

finish
