#!/usr/bin/env bash
# The Windows programs, cross-built with mingw-w64 (make windows) and run under Wine:
#   - the platform-free GoogleTest suites, which must run the same tests as the Linux build;
#   - ovrin-console.exe's PE headers, imports and resources (objdump);
#   - ovrin-console.exe on a machine without the WebView2 runtime: the task dialog appears
#     (screenshot in test-artifacts/) and dismissing it ends the program with status 101;
#   - ovrin-console.exe against the test runtime, a scripted WebView2Loader.dll: start-up,
#     focus, placement at four scales on two screens, crashes, start-up failures, bridge
#     messages, new windows (scripts/lib/windows-scenarios.sh);
#   - the installer: a silent install and uninstall in the Wine prefix;
#   - ovrin-serve.exe serving the pages to Debian's Chromium (web/e2e/windows), also under
#     http://ovrin.localhost, the window's origin, with the worker and the offline walk.
# One throwaway Wine prefix serves the whole suite; one private Xvfb per screen size.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
root=$(pwd)
suite=55-windows
win=build-win
objdump=x86_64-w64-mingw32-objdump
passed=0
failed=0
pass() { echo "  ok   $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL $1"; failed=$((failed + 1)); failure $suite "$1"; }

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
  [ -n "$xvfb$xvfbs" ] && kill $xvfb $xvfbs 2>/dev/null
  rm -rf "$work"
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

# ---- the platform-free suites: same tests as on Linux, all passing under Wine ----------------
for t in ovrin_core_tests ovrin_perms_tests shell_tests ovrin_commands_tests; do
  log="$work/$t.log"
  (cd "$root" && timeout 300 "$wine" "$win/$t.exe" --gtest_color=no >"$log" 2>&1)
  ran=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$log" | tail -n 1)
  ok=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -n 1)
  bad=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:.*/\1/p' "$log" | tail -n 1)
  linux=$("build/$t" --gtest_list_tests | grep -c '^  ')
  echo "$t.exe under Wine: ${ran:-no} tests ran, ${ok:-0} passed, ${bad:-0} failed; Linux build: $linux tests"
  passed=$((passed + ${ok:-0}))
  failed=$((failed + ${bad:-0}))
  if [ -z "$ran" ]; then
    fail "$t.exe did not finish"; tail -n 20 "$log"
  elif [ "$ran" != "$linux" ]; then
    fail "$t.exe ran $ran tests, the Linux build has $linux"
  fi
  if [ "${bad:-0}" != 0 ]; then
    grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 20
    sed -nE 's/^\[  FAILED  \] ([A-Za-z0-9_/.]+).*/\1/p' "$log" | sort -u | while read -r name; do failure $suite "$t.exe: $name"; done
  fi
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

# ---- the window against the scripted WebView2 runtime ------------------------------------------
source "$root/scripts/lib/windows-scenarios.sh"

# ---- the installer: a silent per-user install, then the uninstaller ----------------------------
if cmake --build "$win" --target installer >"$work/installer.log" 2>&1; then
  setup=$(ls "$win"/Ovrin-Console-Setup-*.exe)
  pass "make package-windows builds $(basename "$setup") ($(stat -c %s "$setup") bytes)"
  timeout 120 "$wine" "$setup" /S
  user=$(id -un)
  programs="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Ovrin Console"
  [ -f "$programs/ovrin-console.exe" ] && [ -f "$programs/WebView2Loader.dll" ] \
    && pass "installs the program and the loader under %LOCALAPPDATA%\\Programs" || fail "nothing installed in $programs"
  [ -f "$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ovrin 运维控制台.lnk" ] \
    && pass "Start-menu shortcut" || fail "no Start-menu shortcut"
  identifier=$(sed -n 's/.*kIdentifier\[\] = "\(.*\)";/\1/p' "$win/generated/ovrin/settings.h")
  key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$identifier"
  "$wine" reg query "$key" /v UninstallString >"$work/reg.log" 2>&1
  grep -q 'uninstall.exe' "$work/reg.log" && pass "uninstaller registered for Apps & Features ($identifier)" \
    || { fail "no uninstall entry under $key"; cat "$work/reg.log"; }
  timeout 60 "$wine" "$programs/uninstall.exe" /S
  for _ in $(seq 100); do [ -e "$programs/ovrin-console.exe" ] || break; sleep 0.2; done
  [ ! -e "$programs/ovrin-console.exe" ] && pass "the uninstaller removes the program" || fail "the program is still installed"
else
  fail "make package-windows failed"; tail -n 20 "$work/installer.log"
fi

# ---- ovrin-serve.exe behind Chromium --------------------------------------------------------
cat >"$work/serve.sh" <<SERVE
#!/usr/bin/env bash
exec "$wine" "$root/$win/ovrin-serve.exe" "\$@"
SERVE
chmod +x "$work/serve.sh"
json=$work/windows-e2e.json
(cd web && OVRIN_WINDOWS_SERVE="$work/serve.sh" npx vitest run --config vitest.e2e.config.ts e2e/windows \
  --reporter=default --reporter=json --outputFile.json="$json")
counts=$(node -e 'const r=require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites && !r.numFailedTests ? r.numFailedTestSuites : 0))' "$json" 2>/dev/null || echo "0 1")
read -r p f <<<"$counts"
passed=$((passed + p))
failed=$((failed + f))

echo "$suite: $passed passed, $failed failed"
report $suite $passed $failed
