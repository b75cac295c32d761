#!/usr/bin/env bash
# The Windows programs, cross-built with mingw-w64 (make windows) and run under Wine:
#   - the platform-free GoogleTest suites, which must run the same tests as the Linux build;
#   - ovrin-console.exe's PE headers, imports and resources (objdump);
#   - ovrin-console.exe on a machine without the WebView2 runtime: the task dialog appears
#     (screenshot in test-artifacts/) and dismissing it ends the program with status 101;
#   - ovrin-console.exe against the test runtime, a scripted WebView2Loader.dll: start-up,
#     focus, placement at four scales on two screens, crashes, start-up failures, bridge
#     messages, new windows (web/e2e/windows/runtime/scenarios.spec.ts);
#   - ovrin-console.exe with the test runtime driving Debian's headless Chromium: the user's walk
#     with ovrin-demo.exe, read by the smoke driver over the DevTools protocol, its popups, nothing
#     reaching port 80, and the runtime's faults (web/e2e/windows/runtime/engine-walk.spec.ts);
#   - the installer: a silent install; an uninstall that removes the web view profile; an
#     unwritable folder refused; a running console that neither installer nor uninstaller touches,
#     found by its locked file and by its open window;
#   - ovrin-demo.exe: its secret-file tests, a sign-in, tokens and password hashes that the Linux
#     build accepts and the other way round;
#   - ovrin-serve.exe serving the pages to Debian's Chromium (web/e2e/windows), also under
#     http://ovrin.localhost, the window's origin, with the worker and the offline walk; and the
#     Windows smoke driver's page checks over the DevTools protocol with ovrin-demo.exe behind them.
# This script builds, sets up the Wine prefix and the displays, and makes the checks that are a
# command each; the runs of the window are Vitest tests (web/e2e/windows/), run at the end.
# OVRIN_SCENARIOS="focus replay" runs only the test runtime's runs with those ids (a test-name
# filter of that file); everything else runs as always.
# One throwaway Wine prefix serves the whole suite; one private Xvfb per screen size.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
root=$(pwd)
suite=55-windows
win=build-win
objdump=x86_64-w64-mingw32-objdump

# The Windows files are built signed, by a throwaway authority's code-signing certificate from a
# PKCS#12 file with its password in a file (scripts/lib/windows-signing.sh checks them).
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
source "$root/scripts/lib/signing-ca.sh"
signing=$(mktemp -d "${TMPDIR:-/tmp}/ovrin-signing.XXXXXX")
trap 'rm -rf "$signing"' EXIT
make_signing_ca "$signing" || { cat "$signing/make.log"; echo "could not make the test signing certificate"; report $suite 0 1; exit 1; }
export SIGN_PKCS12=$signing/signer.p12 SIGN_PASSWORD_FILE=$signing/password

if ! make --no-print-directory windows CMAKE_ARGS="${CMAKE_ARGS:--DOVRIN_WERROR=ON}" WIN_CMAKE_ARGS="-DOVRIN_WERROR=ON"; then
  echo "the Windows build failed"
  report $suite 0 1
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ovrin-windows.XXXXXX")
# winemenubuilder off: Wine would otherwise put menu entries and desktop files into $HOME.
# winebrowser off: an address the program hands to the system must not start a browser here.
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"
wine=/usr/lib/wine/wine64
xvfb=""
xvfbs=""
cleanup() {
  wineserver -k 2>/dev/null || true
  # Wine keeps its server's socket folder in the temporary folder the run gave this suite.
  [ -n "${TMPDIR:-}" ] && rm -rf "$TMPDIR"/wine-* 2>/dev/null
  [ -n "$xvfb$xvfbs" ] && kill $xvfb $xvfbs 2>/dev/null
  rm -rf "$work" "$signing"
}
trap cleanup EXIT

# A display of our own: the task dialog is a real window, and Wine wants one anyway.
exec 7>"$work/display"
Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
echo "Wine prefix $WINEPREFIX on display $DISPLAY"
"$wine" wineboot -i >/dev/null 2>&1
# A network drive, N:, for reveal-in-folder's refusal of a drive letter mapped to a share: Wine
# takes a drive's type from its own registry key, read when its mount manager starts, hence the
# restart of the prefix's server.
mkdir -p "$work/network-drive"
: >"$work/network-drive/item.log"
ln -sfn "$work/network-drive" "$WINEPREFIX/dosdevices/n:"
"$wine" reg add 'HKLM\Software\Wine\Drives' /v n: /d network /f >/dev/null 2>&1
wineserver -k 2>/dev/null

# ---- the platform-free suites: same tests as on Linux, all passing under Wine ----------------
for t in ovrin_config_tests ovrin_catalogue_tests ovrin_serving_tests ovrin_permissions_tests ovrin_commands_tests \
         ovrin_platform_tests ovrin_opener_tests ovrin_app_tests ovrin_primitives_tests ovrin_demo_tests; do
  log="$work/$t.log"
  (cd "$root" && OVRIN_TEST_NETWORK_DRIVE=N: timeout 300 "$wine" "$win/$t.exe" --gtest_color=no >"$log" 2>&1)
  report_gtest "$t.exe under Wine" "$log" "$("build/$t" --gtest_list_tests | grep -c '^  ')"
done

# ---- the executable: GUI-subsystem PE32+, static runtime, the resources ----------------------
exe=$win/ovrin-console.exe
headers=$("$objdump" -p "$exe")
grep -q '^Magic.*020b.*PE32+' <<<"$headers" && pass "ovrin-console.exe is PE32+" || fail "ovrin-console.exe is not PE32+"
grep -q '^Subsystem.*00000002.*Windows GUI' <<<"$headers" && pass "ovrin-console.exe is a GUI-subsystem program" \
  || fail "ovrin-console.exe is not a GUI-subsystem program"
dlls=$(sed -nE 's/^\s*DLL Name: (.*)$/\1/p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
if grep -qE 'libstdc|libgcc|libwinpthread|webview2loader' <<<"$dlls"; then
  fail "ovrin-console.exe imports a runtime DLL: $(tr '\n' ' ' <<<"$dlls")"
else
  pass "ovrin-console.exe imports only system DLLs ($(tr '\n' ' ' <<<"$dlls"))"
fi
[ -f "$win/WebView2Loader.dll" ] && pass "WebView2Loader.dll lies beside the executable" || fail "WebView2Loader.dll missing"
# objdump lists the resource directory by number: type, then name, then language.
resources=$(awk '/The .rsrc Resource Directory/ {on=1} on' <<<"$headers")
entries_of() {  # entries_of TYPE: the names under resource type TYPE
  awk -v type="$1" '{id = $4; sub(",", "", id)}
                    /^[0-9a-f]+   Entry/ {inside = (id == type)}
                    inside && /^[0-9a-f]+     Entry/ {print id}' <<<"$resources"
}
[ "$(entries_of 0x000003 | wc -l)" = 6 ] && pass "six icon images" || fail "not six icon images: $(entries_of 0x000003 | tr '\n' ' ')"
[ "$(entries_of 0x00000e)" = 0x007f00 ] && pass "icon group 32512" || fail "no icon group 32512 alone: $(entries_of 0x00000e)"
[ -n "$(entries_of 0x000010)" ] && pass "version block" || fail "no version block"
[ -n "$(entries_of 0x000018)" ] && pass "application manifest" || fail "no application manifest"
# The version block's strings and the manifest's common-controls dependency, as stored.
product=$(perl -MEncode -0777 -ne '$p = encode("UTF-16LE", decode("UTF-8", "Ovrin 运维控制台")); $n = () = /\Q$p\E/g; print $n' "$exe")
[ "$product" -ge 2 ] && pass "version block names the product (file description and product name)" \
  || fail "the product name is in the version block $product times, not twice"
grep -qa 'Microsoft.Windows.Common-Controls' "$exe" && grep -qa 'version="6.0.0.0"' "$exe" \
  && pass "manifest asks for common controls 6" || fail "manifest lacks common controls 6"
# Per-monitor v2 DPI awareness declared in the embedded manifest, read as Windows reads it.
dpi=$(python3 scripts/lib/pe-manifest.py "$exe" | python3 -c '
import sys, xml.etree.ElementTree as ET
ns = {"v3": "urn:schemas-microsoft-com:asm.v3", "ws": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
found = ET.parse(sys.stdin).getroot().find("v3:application/v3:windowsSettings/ws:dpiAwareness", ns)
print(found.text.strip() if found is not None else "")' 2>&1)
[ "${dpi%%,*}" = PerMonitorV2 ] && pass "the manifest declares per-monitor v2 DPI awareness ($dpi)" \
  || fail "the manifest does not declare per-monitor v2 DPI awareness first: ${dpi:-no dpiAwareness}"

# ---- no WebView2 runtime: the task dialog, then status 101 ------------------------------------
shot="${OVRIN_ARTIFACTS:-$root/test-artifacts}/windows-no-runtime.png"
mkdir -p "$(dirname "$shot")"
"$wine" "$exe" >"$work/console.log" 2>&1 &
console=$!
dialog=""
for _ in $(seq 300); do
  dialog=$(xdotool search --name 'Ovrin' 2>/dev/null | head -n 1)
  [ -n "$dialog" ] && break
  kill -0 $console 2>/dev/null || break
  sleep 0.1
done
if [ -n "$dialog" ]; then
  sleep 1  # let it paint
  import -window root "$shot" 2>/dev/null
  pass "the task dialog \"$(xdotool getwindowname "$dialog")\" appears (screenshot $shot)"
  xdotool key --window "$dialog" Return
else
  fail "no task dialog appeared"
fi
status=""
for _ in $(seq 200); do
  if ! kill -0 $console 2>/dev/null; then wait $console; status=$?; break; fi
  sleep 0.1
done
[ "$status" = 101 ] && pass "dismissing the dialog ends the program with status 101" \
  || { fail "ovrin-console.exe ended with status ${status:-none (still running)}, not 101"; cat "$work/console.log"; }
grep -q 'Could not find the WebView2 Runtime' "$work/console.log" && pass "the failure is on the standard error stream" \
  || fail "no failure notice on the standard error stream"

# ---- the test runtime: its folder and its screens, for web/e2e/windows/runtime/ -----------------
# The program and the test runtime sit together in $rt; each run's log lands there too.
rt=$work/runtime
mkdir -p "$rt"
cp "$win/ovrin-console.exe" "$win/test-runtime/WebView2Loader.dll" "$rt/"
# The replay scenario's requests: the recorded list with its hashed file names matched against
# this build's export.
requests=$rt/requests.txt
: >"$requests"
while read -r ctx src path; do
  case "$ctx" in '#'* | '') continue ;; esac
  if [[ $path == *'*'* ]]; then
    path=$(cd "$root/web/out" && compgen -G ".$path" | head -n 1)
    path=${path#.}
  fi
  [ -n "$path" ] && echo "$ctx $src $path" >>"$requests"
done <"$root/shell/tests/win-runtime/requests.txt"
export OVRIN_TEST_RUNTIME_REQUESTS="Z:$requests"
# Two screens: the laptop (1366 x 768) and the common desktop (1920 x 1080), one Xvfb each.
screens=""
for size in 1366x768 1920x1080; do
  exec {fd}>"$work/display-$size"
  Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfbs+=" $!"
  for _ in $(seq 100); do [ -s "$work/display-$size" ] && break; sleep 0.1; done
  screens+=" $size=:$(cat "$work/display-$size")"
done
export OVRIN_WINDOWS_RUNTIME=$rt OVRIN_WINDOWS_BUILD=$root/$win OVRIN_WINDOWS_SCREENS=${screens# } OVRIN_WINE=$wine
export OVRIN_PLACEMENT_ORACLE=$root/build/placement_oracle

source "$root/scripts/lib/windows-signing.sh"

# ==== packaging: the installer, ovrin-demo.exe and the Windows smoke driver ====================
# ---- the installer: a per-user install, an uninstall that takes the profile along, and a
# running console that neither the installer nor the uninstaller touches --------------------------
user=$(id -un)
local_app="$WINEPREFIX/drive_c/users/$user/AppData/Local"
if cmake --build "$win" --target installer >"$work/installer.log" 2>&1; then
  setup=$(ls "$win"/Ovrin-Console-Setup-*.exe)
  pass "make package-windows builds $(basename "$setup") ($(stat -c %s "$setup") bytes)"
  programs="$local_app/Programs/Ovrin Console"
  programs_win="C:\\users\\$user\\AppData\\Local\\Programs\\Ovrin Console"
  shortcut="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ovrin 运维控制台.lnk"
  identifier=$(sed -n 's/.*kIdentifier\[\] = "\(.*\)";/\1/p' "$win/generated/ovrin/settings.h")
  profile="$local_app/$identifier"
  key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$identifier"
  registered() { "$wine" reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe'; }
  # Runs one Windows command line exactly as written and returns its status: Wine quotes an
  # argument with spaces, and NSIS wants "_?=FOLDER" unquoted and last.
  run_line() {
    printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$1" >"$WINEPREFIX/drive_c/ovrin-run.bat"
    timeout 120 "$wine" cmd /c 'C:\ovrin-run.bat' >/dev/null 2>&1
  }

  # A folder the user cannot write (a drive mapped to /proc, which nobody can write): refused.
  ln -sfn /proc "$WINEPREFIX/dosdevices/r:"
  timeout 120 "$wine" "$setup" /S '/D=R:\Ovrin'
  status=$?
  rm -f "$WINEPREFIX/dosdevices/r:"
  if [ "$status" = 2 ] && ! registered; then
    pass "a folder the user cannot write is refused: status 2, nothing installed"
  else
    fail "installing into an unwritable folder: status $status, $(registered && echo registered || echo not registered)"
  fi

  timeout 120 "$wine" "$setup" /S
  [ -f "$programs/ovrin-console.exe" ] && [ -f "$programs/WebView2Loader.dll" ] \
    && pass "installs the program and the loader under %LOCALAPPDATA%\\Programs" || fail "nothing installed in $programs"
  [ -f "$shortcut" ] && pass "Start-menu shortcut" || fail "no Start-menu shortcut"
  registered && pass "uninstaller registered for Apps & Features ($identifier)" || fail "no uninstall entry under $key"
  check_signed "$programs/uninstall.exe" "the uninstaller the installer wrote"

  # The web view's profile as the runtime leaves it, local storage with a token in it.
  mkdir -p "$profile/EBWebView/Default/Local Storage/leveldb"
  echo 'ovrin.om.token 1700043200.00112233445566778899aabbccddeeff.de23' >"$profile/EBWebView/Default/Local Storage/leveldb/000003.log"

  # The installed console running: here its no-runtime dialog is open (no window of the
  # console's class), and like any running program it holds its file.
  "$wine" "$programs/ovrin-console.exe" >/dev/null 2>&1 &
  console=$!
  dialog=""
  for _ in $(seq 300); do
    dialog=$(xdotool search --name 'Ovrin' 2>/dev/null | head -n 1)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "the installed console did not start"
  run_line "\"$programs_win\\uninstall.exe\" /S _?=$programs_win"
  status=$?
  if [ "$status" = 2 ] && [ -f "$programs/ovrin-console.exe" ] && [ -f "$programs/WebView2Loader.dll" ] && registered \
     && [ -f "$shortcut" ] && [ -d "$profile/EBWebView" ]; then
    pass "uninstalling while the console runs is refused: status 2, program, entry, shortcut and profile kept"
  else
    fail "uninstalling while the console runs: status $status; program $(ls "$programs" 2>/dev/null | tr '\n' ' '), $(registered && echo registered || echo entry gone), profile $([ -d "$profile" ] && echo kept || echo gone)"
  fi
  timeout 120 "$wine" "$setup" /S
  status=$?
  [ "$status" = 2 ] && [ -f "$programs/ovrin-console.exe" ] \
    && pass "installing over the running console is refused: status 2" || fail "installing over the running console: status $status"
  [ -n "$dialog" ] && xdotool key --window "$dialog" Return
  for _ in $(seq 100); do kill -0 $console 2>/dev/null || break; sleep 0.1; done
  kill $console 2>/dev/null; wait $console 2>/dev/null

  # The console's real window up: a copy beside the test runtime (scenario "none" keeps the window
  # open), so none of the installed files is in use and only the window, found by its class,
  # tells both that the console runs.
  running_log=$rt/running-window.log
  : >"$running_log"
  (cd "$rt" && OVRIN_TEST_RUNTIME_LOG="Z:$running_log" OVRIN_TEST_RUNTIME_SCENARIO=none exec "$wine" ./ovrin-console.exe) >/dev/null 2>&1 &
  console=$!
  for _ in $(seq 200); do grep -q 'scenario first document loaded' "$running_log" && break; sleep 0.1; done
  if grep -q 'scenario first document loaded' "$running_log"; then
    run_line "\"$programs_win\\uninstall.exe\" /S _?=$programs_win"
    un_status=$?
    timeout 120 "$wine" "$setup" /S
    in_status=$?
    if [ "$un_status" = 2 ] && [ "$in_status" = 2 ] && [ -f "$programs/ovrin-console.exe" ] && registered && [ -d "$profile/EBWebView" ]; then
      pass "the console's window open: uninstaller and installer refuse with status 2, everything kept"
    else
      fail "the console's window open: uninstaller status $un_status, installer status $in_status; $(registered && echo registered || echo entry gone), profile $([ -d "$profile" ] && echo kept || echo gone)"
    fi
  else
    fail "the console beside the test runtime did not open its window"; tail -n 5 "$running_log"
  fi
  for w in $(xdotool search --name 'Ovrin' 2>/dev/null); do xdotool key --window "$w" alt+F4 2>/dev/null; done
  for _ in $(seq 100); do kill -0 $console 2>/dev/null || break; sleep 0.1; done
  kill $console 2>/dev/null; wait $console 2>/dev/null

  # Closed now: the silent uninstall removes the program, its entry and shortcut, and the profile.
  timeout 60 "$wine" "$programs/uninstall.exe" /S
  for _ in $(seq 100); do [ -e "$programs" ] || [ -e "$profile" ] || break; sleep 0.2; done
  for _ in $(seq 100); do [ -e "$programs" ] || break; sleep 0.2; done
  [ ! -e "$programs" ] && pass "the uninstaller removes the program and its folder" || fail "left in $programs: $(ls "$programs" | tr '\n' ' ')"
  [ ! -e "$profile" ] && pass "the silent uninstall removes the web view profile %LOCALAPPDATA%\\$identifier" || fail "the profile $profile is still there"
  ! registered && [ ! -e "$shortcut" ] && pass "the uninstaller removes the entry and the shortcut" || fail "the uninstall entry or the shortcut is still there"
  [ -d "$local_app" ] && pass "%LOCALAPPDATA% itself stays" || fail "%LOCALAPPDATA% is gone"
else
  fail "make package-windows failed"; tail -n 20 "$work/installer.log"
fi

# ---- signatures: every Windows file signed, one changed byte detected, Microsoft's loader as is --
signing_checks

# ---- ovrin-demo.exe: its own tests, a sign-in, and the Linux build's agreement ----------------
log="$work/ovrin_demo_secret_tests.log"
(cd "$root" && timeout 120 "$wine" "$win/ovrin_demo_secret_tests.exe" --gtest_color=no >"$log" 2>&1)
report_gtest "ovrin_demo_secret_tests.exe under Wine" "$log"

# start_demo NAME COMMAND...: starts a demo on a free port; sets NAME to its address.
start_demo() {
  local name=$1 out="$work/$1.out"
  shift
  "$@" --port 0 >"$out" 2>"$work/$name.err" &
  eval "${name}_pid=$!"
  local url=""
  for _ in $(seq 300); do
    url=$(sed -nE 's|.*listening on (http://127\.0\.0\.1:[0-9]+)/.*|\1|p' "$out" | tr -d '\r' | head -n 1)
    [ -n "$url" ] && break
    sleep 0.1
  done
  eval "$name=$url"
}
# sign_in URL PASSWORD: the token of a sign-in with the demo e-mail, or nothing.
sign_in() {
  curl -s -X POST -H 'Content-Type: application/json' -d "{\"email\":\"demo@ovrin.example\",\"password\":\"$2\"}" "$1/portal/login" \
    | sed -nE 's/.*"access_token":"([^"]+)".*/\1/p'
}
# devices_status URL TOKEN: the status of the fleet request with that token.
devices_status() { curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $2" "$1/om/devices"; }

start_demo windemo "$wine" "$win/ovrin-demo.exe"
wintoken=$( [ -n "$windemo" ] && sign_in "$windemo" ovrin-demo )
if [ -n "$wintoken" ] && [ "$(devices_status "$windemo" "$wintoken")" = 200 ]; then
  pass "ovrin-demo.exe under Wine answers a sign-in and the fleet with its token"
else
  fail "ovrin-demo.exe: no sign-in (${windemo:-did not start}) $(cat "$work/windemo.err")"
fi
# The same secret file in a Linux state folder: each build accepts the other's tokens.
secret="$local_app/ovrin-demo/token-secret"
mkdir -p "$work/linux-state/ovrin-demo"
chmod 700 "$work/linux-state/ovrin-demo"
if [ -f "$secret" ]; then
  cp "$secret" "$work/linux-state/ovrin-demo/token-secret"
  chmod 600 "$work/linux-state/ovrin-demo/token-secret"
fi
XDG_STATE_HOME="$work/linux-state" start_demo lindemo build/ovrin-demo
lintoken=$( [ -n "$lindemo" ] && sign_in "$lindemo" ovrin-demo )
a=$(devices_status "$lindemo" "$wintoken")
b=$(devices_status "$windemo" "$lintoken")
altered=${lintoken%?}$([ "${lintoken: -1}" = 0 ] && echo 1 || echo 0)
c=$(devices_status "$windemo" "$altered")
[ -n "$wintoken" ] && [ -n "$lintoken" ] && [ "$a" = 200 ] && [ "$b" = 200 ] && [ "$c" = 401 ] \
  && pass "a token of either build is valid in the other under the same secret (an altered one is not)" \
  || fail "tokens across builds: Windows token at Linux $a, Linux token at Windows $b, altered $c"
kill "$windemo_pid" "$lindemo_pid" 2>/dev/null; wait "$windemo_pid" "$lindemo_pid" 2>/dev/null

# From a folder outside the system's narrow code page (a Chinese user name on an
# English-language Windows): the data file beside the executable is found, and --record writes
# where it is told.
cjk="$work/张工 的工具"
mkdir -p "$cjk"
cp "$win/ovrin-demo.exe" "$win/ovrin-demo.json" "$cjk/"
cjk_record="Z:${cjk//\//\\}\\请求记录.jsonl"
start_demo cjkdemo "$wine" "$cjk/ovrin-demo.exe" --record "$cjk_record"
cjktoken=$( [ -n "$cjkdemo" ] && sign_in "$cjkdemo" ovrin-demo )
if [ -n "$cjktoken" ] && grep -q '"target":"/portal/login"' "$cjk/请求记录.jsonl" 2>/dev/null; then
  pass "ovrin-demo.exe in a folder with Chinese characters: reads its data file, answers a sign-in, records it where --record says"
else
  fail "ovrin-demo.exe in $cjk: ${cjkdemo:-did not start} ($(head -c 300 "$work/cjkdemo.err")); record: $(ls "$cjk" | tr '\n' ' ')"
fi
kill "$cjkdemo_pid" 2>/dev/null; wait "$cjkdemo_pid" 2>/dev/null

# A password hash each build makes verifies in the other.
record() { node -e 'const d=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")); d.password=JSON.parse(process.argv[2]); process.stdout.write(JSON.stringify(d))' demo/data/demo.json "$1"; }
winhash=$(echo 'swordfish-7' | "$wine" "$win/ovrin-demo.exe" --hash-password | tr -d '\r')
linhash=$(echo 'swordfish-8' | build/ovrin-demo --hash-password)
record "$winhash" >"$work/win-hash.json" && record "$linhash" >"$work/lin-hash.json"
XDG_STATE_HOME="$work/linux-state" start_demo lindemo build/ovrin-demo --data "$work/win-hash.json"
start_demo windemo "$wine" "$win/ovrin-demo.exe" --data "$work/lin-hash.json"
[ -n "$(sign_in "$lindemo" swordfish-7)" ] && [ -z "$(sign_in "$lindemo" swordfish-8)" ] \
  && [ -n "$(sign_in "$windemo" swordfish-8)" ] && [ -z "$(sign_in "$windemo" swordfish-7)" ] \
  && pass "a password hash of either build verifies in the other (and only that password)" \
  || fail "password hashes across builds: Windows ${winhash:-none}, Linux ${linhash:-none}"
kill "$windemo_pid" "$lindemo_pid" 2>/dev/null; wait "$windemo_pid" "$lindemo_pid" 2>/dev/null

# ---- the smoke driver for a real Windows machine: type-checked here --------------------------
(cd web && npx tsc --noEmit --allowJs --checkJs --strict --module nodenext --moduleResolution nodenext --target es2022 \
  --types node --skipLibCheck smoke/windows-smoke.mjs) >"$work/smoke-tsc.log" 2>&1 \
  && pass "web/smoke/windows-smoke.mjs type-checks" || { fail "web/smoke/windows-smoke.mjs does not type-check"; head -n 20 "$work/smoke-tsc.log"; }

# ---- the smoke scripts under the real PowerShell 7 (build-win/_deps/pwsh, from windows-deps.sh) -
# Parsed, and run here with their Windows-only steps stood in for (packaging/windows/smoke/stand-in/).
pwsh=$win/_deps/pwsh/pwsh
stand_in=packaging/windows/smoke/stand-in
# No telemetry and no update check: PowerShell would otherwise contact Microsoft when it starts.
pwsh_run() { NO_COLOR=1 POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off DOTNET_CLI_TELEMETRY_OPTOUT=1 \
         timeout 120 "$pwsh" -NoProfile -NonInteractive "$@"; }
if [ -x "$pwsh" ]; then
  pwsh_run -File $stand_in/check-scripts.ps1 packaging/windows/smoke/windows-smoke.ps1 packaging/windows/smoke/window.ps1 \
    >"$work/ps-parse.log" 2>&1
  while read -r mark what; do
    case $mark in ok) pass "$what" ;; FAIL) fail "$what" ;; *) echo "       $mark $what" ;; esac
  done <"$work/ps-parse.log"

  # window.ps1 against a stand-in user32 (one console window, found as Windows finds it)
  # state | action | exit status | the log of user32 calls must match
  mkdir -p "$work/user32"
  if gcc -shared -fPIC -O1 -o "$work/user32/libuser32.dll.so" $stand_in/user32.c 2>"$work/user32.err"; then
    while IFS='|' read -r state action expect calls; do
      state=$(echo $state); action=$(echo $action); expect=$(echo $expect); calls=$(echo $calls)
      [ -n "$state" ] || continue
      : >"$work/user32/log"
      OVRIN_USER32_STATE=$state OVRIN_USER32_LOG="$work/user32/log" LD_LIBRARY_PATH="$work/user32" \
        pwsh_run -File packaging/windows/smoke/window.ps1 -Action "$action" >"$work/user32/out" 2>&1
      got=$?
      seen=$(paste -sd ';' "$work/user32/log")
      if [ "$got" = "$expect" ] && [[ $seen == $calls ]]; then
        pass "window.ps1 -Action $action, window $state: status $expect"
      else
        fail "window.ps1 -Action $action, window $state: status $got, not $expect; calls: $seen"
        tail -n 5 "$work/user32/out"
      fi
    done <<'ROWS'
normal | minimize | 0 | FindWindowW class=OvrinConsoleWindow title=null;ShowWindow 6
iconic | restore  | 0 | FindWindowW class=OvrinConsoleWindow title=null;ShowWindow 9;keybd_event 0x12 down;keybd_event 0x12 up;SetForegroundWindow
none   | minimize | 1 | FindWindowW class=OvrinConsoleWindow title=null
stuck  | minimize | 1 | FindWindowW*;ShowWindow 6
ROWS
  else
    fail "the stand-in user32 does not build"; cat "$work/user32.err"
  fi

  # windows-smoke.ps1 with its Windows-only steps stood in for (run-smoke.ps1)
  # case | exit status | what is left afterwards | lines its output must have (";" between)
  while IFS='|' read -r case expect after lines; do
    case=$(echo $case); expect=$(echo $expect); after=$(echo $after)
    [ -n "$case" ] || continue
    mkdir -p "$work/smoke-$case/tmp"
    TMPDIR="$work/smoke-$case/tmp" pwsh_run -File $stand_in/run-smoke.ps1 -Work "$work/smoke-$case" -Case "$case" >"$work/smoke-$case.out" 2>&1
    got=$?
    left=$(sed -n 's/^after: //p' "$work/smoke-$case.out")
    missing=""
    IFS=';' read -ra patterns <<<"$lines"
    for p in "${patterns[@]}"; do
      p=$(echo $p)
      grep -qE -- "$p" "$work/smoke-$case.out" || missing+=" \"$p\""
    done
    if [ "$got" = "$expect" ] && [ -z "$missing" ] && [ "$left" = "$after" ]; then
      pass "windows-smoke.ps1, $case: status $expect, afterwards $after"
    else
      fail "windows-smoke.ps1, $case: status $got, not $expect; afterwards ${left:-unknown}, not $after; missing:${missing:- nothing}"
      tail -n 8 "$work/smoke-$case.out"
    fi
  done <<'ROWS'
pass        | 0 | installed=no profile=no key=no demo=stopped work-folders=0  | ^9 passed, 0 failed$
check-fails | 1 | installed=no profile=no key=no demo=stopped work-folders=0  | FAIL the page has the keyboard focus; ^8 passed, 1 failed$
breaks      | 3 | installed=no profile=no key=no demo=stopped work-folders=0  | ^The run broke: .*JSON; ok +the uninstaller removes the program
installed   | 2 | installed=yes profile=no key=no demo=stopped work-folders=0 | installed here already
kept        | 0 | installed=no profile=no key=no demo=stopped work-folders=0  | ^WebView2 runtime: stand-in$; ^kept: driver.log,results.json,smoke.log; smoke.log has the result line: True$
no-settings | 2 | installed=no profile=no key=no demo=stopped work-folders=0  | ^Cannot read .*settings.json
bad-settings | 2 | installed=no profile=no key=no demo=stopped work-folders=0 | ^Cannot read .*settings.json
ROWS
else
  fail "PowerShell is missing ($pwsh): scripts/windows-deps.sh installs it"
fi
# ==== end of packaging ===========================================================================

# ---- ovrin-serve.exe behind Chromium --------------------------------------------------------
cat >"$work/serve.sh" <<SERVE
#!/usr/bin/env bash
exec "$wine" "$root/$win/ovrin-serve.exe" "\$@"
SERVE
cat >"$work/demo.sh" <<DEMO
#!/usr/bin/env bash
exec "$wine" "$root/$win/ovrin-demo.exe" "\$@"
DEMO
chmod +x "$work/serve.sh" "$work/demo.sh"
# The window's runs against the test runtime (OVRIN_SCENARIOS as a filter on their names), then
# the rest: the engine walk, ovrin-serve.exe behind Chromium, the smoke driver's page checks.
export OVRIN_WINDOWS_SERVE="$work/serve.sh" OVRIN_WINDOWS_DEMO="$work/demo.sh"
filter=()
if [ -n "${OVRIN_SCENARIOS:-}" ]; then
  # shellcheck disable=SC2086
  filter=(-t "test runtime ($(printf '%s\n' $OVRIN_SCENARIOS | sed 's/[][\\.*^$()+?{}|]/\\&/g' | paste -sd '|')) \\(")
fi
started=$(date +%s)
(cd web && npx vitest run --config vitest.e2e.config.ts e2e/windows/runtime/scenarios.spec.ts "${filter[@]}" \
  --reporter=default --reporter=json --outputFile.json="$work/scenarios.json")
echo "the test runtime's runs took $(( $(date +%s) - started )) s"
(cd web && npx vitest run --config vitest.e2e.config.ts e2e/windows --exclude 'e2e/windows/runtime/scenarios.spec.ts' \
  --reporter=default --reporter=json --outputFile.json="$work/windows-e2e.json")
for json in "$work/scenarios.json" "$work/windows-e2e.json"; do
  counts=$(vitest_counts "$json") || counts="0 1"
  read -r p f <<<"$counts"
  passed=$((passed + p))
  failed=$((failed + f))
  [ -s "$json" ] && vitest_failures $suite "$json"
done

echo "$suite: $passed passed, $failed failed"
report $suite $passed $failed
