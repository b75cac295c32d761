# ovrin-console.exe against the test runtime (build-win/test-runtime/WebView2Loader.dll, source
# shell/tests/win-runtime/): every path of the Windows host under Wine. Sourced by
# scripts/suites/55-windows.sh, which provides $wine, $work, $win, pass and fail, and has set up
# the Wine prefix.
#
# Each run copies nothing: the program and the test runtime sit together in $rt, the scenario
# is named by OVRIN_TEST_RUNTIME_SCENARIO and the runtime logs what the host calls (the log's
# format is described in shell/tests/win-runtime/stub_log.h). The runtime closes the window
# itself when its scenario is done; "none" is closed from outside with Alt+F4 once the first
# document has loaded. A task dialog the host shows is logged by the runtime and dismissed here
# with Return, as a user would.
# OVRIN_SCENARIOS="focus replay" runs only the runs with those ids (for working on the host).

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
declare -A screen
for size in 1366x768 1920x1080; do
  exec {fd}>"$work/display-$size"
  Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfbs+=" $!"
  for _ in $(seq 100); do [ -s "$work/display-$size" ] && break; sleep 0.1; done
  screen[$size]=":$(cat "$work/display-$size")"
done

# The wineserver keeps the screen it first saw while it runs: a run on the other screen
# starts with a fresh one (the prefix stays).
screen_now=""
use_screen() {
  [ "$1" = "$screen_now" ] && return
  [ -n "$screen_now" ] && wineserver -w 2>/dev/null
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  screen_now=$1
}
dpi_now=""
set_dpi() {  # Wine reads the system DPI from here when a program starts
  [ "$1" = "$dpi_now" ] && return
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  dpi_now=$1
}

# run_scenario ID SCENARIO SCREEN DPI ENDING: runs the program, leaves the log in $rt/ID.log and
# the exit status in status[ID] ("timeout" when it did not end within 20 s; every scenario
# ends within 10 s when the host does its part).
declare -A status
run_scenario() {
  local id=$1 spec=$2 display=${screen[$3]} dpi=$4 ending=$5 log=$rt/$1.log pid dialogs=0 closed="" n
  rm -f "$log"
  touch "$log"
  mkdir -p "$rt/answers-$id"  # each run's replayed answers apart
  use_screen "$3"
  set_dpi "$dpi"
  ending_before "$id" "$ending"
  (cd "$rt" && DISPLAY=$display OVRIN_TEST_RUNTIME_LOG="Z:$log" OVRIN_TEST_RUNTIME_SCENARIO=$spec \
     OVRIN_TEST_RUNTIME_ANSWERS="Z:$rt/answers-$id" \
     exec "$wine" ./ovrin-console.exe) >"$rt/$id.out" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    kill -0 $pid 2>/dev/null || break
    if [ "$ending" = user-closes ] && [ -z "$closed" ] && grep -q 'scenario first document loaded' "$log"; then
      sleep 0.3
      for w in $(DISPLAY=$display xdotool search --name 'Ovrin' 2>/dev/null); do
        DISPLAY=$display xdotool key --window "$w" alt+F4 2>/dev/null
      done
      closed=yes
    fi
    n=$(grep -c ' note dialog ' "$log")
    if [ "$n" -gt "$dialogs" ]; then
      sleep 0.5  # let it paint
      for w in $(DISPLAY=$display xdotool search --name 'Ovrin' 2>/dev/null); do
        DISPLAY=$display xdotool key --window "$w" Return 2>/dev/null
      done
      dialogs=$n
    fi
    ending_during "$id" "$ending" "$display"
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    status[$id]=timeout
  else
    wait $pid
    status[$id]=$?
  fi
  ending_after "$id" "$ending"
}

# Checks over a run's log ($log is set to it while a row is checked).
has() { grep -qE -- "$1" "$log"; }
lacks() { ! grep -qE -- "$1" "$log"; }
# count_after MARK PATTERN N: N lines match PATTERN after the first line matching MARK.
count_after() { [ "$(sed -n "/$1/,\$p" "$log" | grep -cE -- "$2")" = "$3" ]; }
# answered ID [true|false]: the host posted an answer to bridge call ID (with that "ok")
answered() {
  grep -E ' call ICoreWebView2.PostWebMessageAsJson ' "$log" | grep -E "\"ovrinBridge\":$1[,}]" |
    grep -qE "\"ok\":${2:-(true|false)}"
}
# replay_matches: every replayed answer equals ovrin-serve.exe's for the same path
replay_matches() {
  local out=$rt/serve.out pid origin result=1
  "$wine" "$win/ovrin-serve.exe" --port 0 >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 150); do grep -q 'serving on' "$out" && break; sleep 0.1; done
  origin=$(grep -o 'http://127.0.0.1:[0-9]*' "$out" | head -n 1)
  [ -n "$origin" ] && python3 "$root/scripts/lib/compare-answers.py" "$requests" "$rt/answers-replay" "$origin" \
    http://ovrin.localhost >"$rt/compare.out" 2>&1 && result=0
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  [ $result = 0 ] && return 0
  head -n 8 "$rt/compare.out"
  return 1
}
# the second environment is asked for from the message loop, not inside the ProcessFailed handler
recreated_outside_handler() {
  awk '/ event ProcessFailed / {inside = 1} / event handled ProcessFailed / {inside = 0}
       / call CreateCoreWebView2EnvironmentWithOptions #2/ {found = 1; if (inside) bad = 1}
       END {exit !(found && !bad)}' "$log"
}
# in_order PATTERN...: each pattern matches a line of the log after the line the one before matched.
in_order() {
  awk -v list="$(printf '%s\n' "$@")" 'BEGIN { n = split(list, want, "\n"); if (want[n] == "") n--; i = 1 }
    i <= n && $0 ~ want[i] { i++ } END { exit !(i > n) }' "$log"
}
# popup_placement WHICH SCALE W H: the popup's placement line (popup-default, popup-sized): the
# window inside the work area of the main window's monitor, centred; its client W x H logical
# where that fits the work area.
popup_placement() {
  awk -v which="$1" -v scale="$2" -v lw="$3" -v lh="$4" '
    $0 ~ (" note placement " which " ") { found = 1; for (i = 1; i <= NF; i++) {
        split($i, kv, "="); if (kv[1] == "work") split(kv[2], W, ","); if (kv[1] == "window") split(kv[2], S, ",");
        if (kv[1] == "client") split(kv[2], C, "x") } }
    / note placement start / { for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "work") M = kv[2] } }
    END {
      if (!found) { print "no placement of the " which " popup in the log"; exit 1 }
      ok = S[1] >= W[1] && S[2] >= W[2] && S[3] <= W[3] && S[4] <= W[4]
      ww = W[3] - W[1]; wh = W[4] - W[2]; sw = S[3] - S[1]; sh = S[4] - S[2]
      cx = W[1] + (ww - sw) / 2; cy = W[2] + (wh - sh) / 2
      ok = ok && S[1] - cx <= 1 && cx - S[1] <= 1 && S[2] - cy <= 1 && cy - S[2] <= 1
      ok = ok && (W[1] "," W[2] "," W[3] "," W[4]) == M
      w = int(lw * scale + 0.5); h = int(lh * scale + 0.5)
      fits = w + sw - C[1] <= ww && h + sh - C[2] <= wh
      ok = ok && (!fits || (C[1] == w && C[2] == h))
      if (!ok) printf "popup window %d,%d,%d,%d client %dx%d, work area %d,%d,%d,%d (the main window'"'"'s %s)\n", S[1], S[2],
        S[3], S[4], C[1], C[2], W[1], W[2], W[3], W[4], M
      exit !ok
    }' "$log"
}
# dpi_moved WHICH: after WM_DPICHANGED the window has the suggested rectangle and its web view
# fills the new client area.
dpi_moved() {
  awk -v which="$1" '
    $0 ~ (" note dpi-changed " which " ") { found = 1; for (i = 1; i <= NF; i++) {
        split($i, kv, "="); v[kv[1]] = kv[2] } }
    END {
      if (!found) { print "no WM_DPICHANGED result for the " which " window"; exit 1 }
      ok = v["suggested"] == v["window"] && v["client"] == v["webview"]
      if (!ok) printf "suggested %s, window %s, client %s, web view %s\n", v["suggested"], v["window"], v["client"], v["webview"]
      exit !ok
    }' "$log"
}
# placement RULE SCALE: the first and the shrunk placement lines against the rule.
#   inside     the window lies inside the work area, centred (to a pixel)
#   specified  where 1280 x 820 logical (plus the frame) fits the work area, the client area is it
#   minimum    shrunk to 100 x 100, the window keeps 980 x 640 logical (plus the frame), or the
#              work area where that is smaller
placement() {
  awk -v rule="$1" -v scale="$2" '
    function num(s, k) { split(s, k, /[=,x]/) }
    / note placement start / { for (i = 1; i <= NF; i++) {
        split($i, kv, "="); if (kv[1] == "work") split(kv[2], W, ","); if (kv[1] == "window") split(kv[2], S, ",");
        if (kv[1] == "client") split(kv[2], C, "x") } }
    / note placement shrunk / { for (i = 1; i <= NF; i++) {
        split($i, kv, "="); if (kv[1] == "window") split(kv[2], R, ",") } }
    END {
      if (!(1 in W) || !(1 in R)) { print "no placement in the log"; exit 1 }
      ww = W[3] - W[1]; wh = W[4] - W[2]; sw = S[3] - S[1]; sh = S[4] - S[2]
      fw = sw - C[1]; fh = sh - C[2]
      if (rule == "inside") {
        ok = S[1] >= W[1] && S[2] >= W[2] && S[3] <= W[3] && S[4] <= W[4]
        cx = W[1] + (ww - sw) / 2; cy = W[2] + (wh - sh) / 2
        ok = ok && S[1] - cx <= 1 && cx - S[1] <= 1 && S[2] - cy <= 1 && cy - S[2] <= 1
        if (!ok) printf "window %d,%d,%d,%d, work area %d,%d,%d,%d\n", S[1], S[2], S[3], S[4], W[1], W[2], W[3], W[4]
      } else if (rule == "specified") {
        w = int(1280 * scale + 0.5); h = int(820 * scale + 0.5)
        fits = w + fw <= ww && h + fh <= wh
        ok = !fits || (C[1] == w && C[2] == h)
        if (!ok) printf "client %dx%d, not %dx%d\n", C[1], C[2], w, h
      } else {
        mw = int(980 * scale + 0.5) + fw; mh = int(640 * scale + 0.5) + fh
        if (mw > ww) mw = ww; if (mh > wh) mh = wh
        rw = R[3] - R[1]; rh = R[4] - R[2]
        ok = rw >= mw - 1 && rw <= mw + 1 && rh >= mh - 1 && rh <= mh + 1
        if (!ok) printf "shrunk to %dx%d, minimum %dx%d (work area %dx%d)\n", rw, rh, mw, mh, ww, wh
      }
      exit !ok
    }' "$log"
}

# ---- the runs ----------------------------------------------------------------------------------
# id | scenario | screen | DPI | ending | expected exit status
runs="
start        | none                     | 1920x1080 | 96  | user-closes | 0
start-no22   | none,no22                | 1920x1080 | 96  | user-closes | 0
close        | close                    | 1920x1080 | 96  | runtime     | 0
focus        | focus                    | 1920x1080 | 96  | runtime     | 0
crash-once   | crash-once               | 1920x1080 | 96  | runtime     | 0
crash-thrice | crash-thrice             | 1920x1080 | 96  | runtime     | 0
unresponsive | unresponsive             | 1920x1080 | 96  | runtime     | 0
browser-gone | browser-gone             | 1920x1080 | 96  | runtime     | 101
env-sync     | env-sync:0x80070002      | 1920x1080 | 96  | runtime     | 101
env-async    | env-async:0x80070005     | 1920x1080 | 96  | runtime     | 101
env-in-use   | env-async:0x8007139f     | 1920x1080 | 96  | runtime     | 101
ctl-sync     | controller-sync:0x80004005 | 1920x1080 | 96 | runtime    | 101
ctl-async    | controller-async:0x8007000e | 1920x1080 | 96 | runtime   | 101
user-abort   | close-during-start       | 1920x1080 | 96  | runtime     | 0
messages     | messages                 | 1920x1080 | 96  | runtime     | 0
new-window   | new-window               | 1920x1080 | 96  | runtime     | 0
replay       | replay                   | 1920x1080 | 96  | runtime     | 0
replay-no22  | replay,no22              | 1920x1080 | 96  | runtime     | 0
dpi-move     | dpi-move                 | 1920x1080 | 96  | runtime     | 0
"
for size in 1920x1080 1366x768; do  # one change of screen
  for dpi in 96 120 144 192; do
    runs+="place-$size-$dpi | placement | $size | $dpi | runtime | 0
"
  done
done

# ---- what each run must show ---------------------------------------------------------------------
# id | what it means | check (the rest of the line, run with $log set to the run's log)
checks="
start        | the plain start loads the local origin through the request hook | has 'note document http://ovrin.localhost/index.html status=200'
start        | the first document starts after the injected scripts are in place | lacks 'navigate-before-scripts-ready|document-started-before-scripts-ready'
start        | no request for the local origin goes to the network | lacks ' note network http://ovrin.localhost'
start        | every document-start script keeps to the top document (they run in frames too) | has 'frames=top-only' && lacks 'frames=all'
start-no22   | without ICoreWebView2_22 the host falls back to AddWebResourceRequestedFilter | has 'call ICoreWebView2.AddWebResourceRequestedFilter http://ovrin.localhost/'
start-no22   | without ICoreWebView2_22 the local origin still loads | has 'note document http://ovrin.localhost/index.html status=200'
focus        | the page has the keyboard focus after start-up | has 'note focus start focus=page'
focus        | the page has the keyboard focus after the window is activated again | has 'note focus reactivated focus=page'
focus        | the page has the keyboard focus after the window is restored | has 'note focus restored focus=page'
focus        | the web view is hidden while the window is minimized | has 'note focus minimized .*visible=no'
focus        | no MoveFocus while the window is minimized | lacks 'MoveFocus.* minimized'
crash-once   | one renderer exit: the page is loaded again once | count_after 'event ProcessFailed' 'call ICoreWebView2.(Reload|Navigate )' 1
crash-once   | one renderer exit: no crash page | lacks 'NavigateToString'
crash-once   | one renderer exit: the page comes back in place of the runtime's error page | lacks 'note document error-page' && count_after 'event ProcessFailed' 'note document http://ovrin.localhost/index.html status=200' 1
crash-thrice | three renderer exits within 30 s: the crash page | count_after 'scenario first document loaded' 'call ICoreWebView2.NavigateToString' 1
unresponsive | unresponsive five times: no reload and no crash page | count_after 'event ProcessFailed' 'call ICoreWebView2.(Reload|Navigate |NavigateToString)' 0
browser-gone | the browser process gone: the environment is recreated from the message loop | recreated_outside_handler
browser-gone | the browser process gone twice: not recreated a second time | lacks 'CreateCoreWebView2EnvironmentWithOptions #3'
browser-gone | the browser process gone twice: a task dialog says so | has ' note dialog '
browser-gone | the browser process gone: the closed web view is built again on the new environment | has 'new environment after a browser process exit' && count_after 'web view closed by the runtime' 'note document http://ovrin.localhost/index.html status=200' 1
env-sync     | environment creation fails at once: a task dialog says so | has ' note dialog '
env-async    | environment creation completes with E_ACCESSDENIED: a task dialog says so | has ' note dialog '
env-in-use   | the profile is in use (ERROR_INVALID_STATE): a task dialog says so | has ' note dialog '
ctl-sync     | controller creation fails at once: a task dialog says so | has ' note dialog '
ctl-async    | controller creation completes with E_OUTOFMEMORY: a task dialog says so | has ' note dialog '
user-abort   | the user closes the window during start-up: no dialog | lacks ' note dialog '
messages     | a bridge call from the local origin is answered | answered 1 true
messages     | a bridge call from a remote page is refused | ! answered 2 true
messages     | a call without the key is never answered | ! answered 3
messages     | an inline answer reaches the page that sent the call, not the next document | has 'ovrinBridge\":4.*to=http://ovrin.localhost/index.html' && lacks 'ovrinBridge\":4.*to=http://ovrin.localhost/sessions/'
messages     | an answer from a posted task reaches the page that is still showing | answered 5 false
messages     | an answer from a posted task never reaches the document that followed | lacks 'ovrinBridge\":6[,}]'
messages     | a call longer than the bridge's cap is dropped unread | ! answered 7
messages     | the call after one over the cap is answered | answered 8 true
messages     | a frame's postMessage never reaches the web view's bridge | has 'note frame message' && ! answered 9
new-window   | a new window for the local origin never opens without the request hook | lacks 'new-window runtime-popup uri=http://ovrin.localhost'
new-window   | a popup window of the host's own has the request hook | lacks 'into-host-view.* hook=no'
new-window   | a popup's settings and scripts come before put_NewWindow, its request hook after | lacks 'hook-before-new-window|scripts-not-ready-at-new-window|setting-after-new-window'
new-window   | a console page a script opens loads in its popup through the request hook | has 'note document http://ovrin.localhost/offline.html status=200' && lacks ' note network http://ovrin.localhost'
new-window   | an external address from a link opens in a popup of the host's own, with the hook | has 'new-window into-host-view uri=https://www.example.com/product hook=yes'
new-window   | a mail address goes to the system's handler | has 'new-window handled uri=mailto:'
replay       | the recorded requests of the pages are all answered through the hook | has 'note replayed [1-9][0-9]* requests' && lacks ' note network '
replay       | with ICoreWebView2_22 the service worker stays: nothing is cleared | lacks 'ClearBrowsingData'
replay-no22  | without ICoreWebView2_22 every document request is answered through the hook | has 'note replayed [1-9][0-9]* requests' && lacks ' note network .* source=document'
replay-no22  | without ICoreWebView2_22 the plain filter does not see the worker's requests | has 'note network http://ovrin.localhost/sw.js source=service-worker'
replay-no22  | the window does without the worker: earlier registrations are cleared before the first document | in_order 'call ICoreWebView2Profile2.ClearBrowsingData kinds=' 'done ClearBrowsingData' 'call ICoreWebView2.Navigate http://ovrin.localhost/'
dpi-move     | WM_DPICHANGED: the main window takes the suggested rectangle, its web view the new client area | dpi_moved main
dpi-move     | WM_DPICHANGED: a popup takes the suggested rectangle, its web view the new client area | dpi_moved popup
replay       | every answer equals ovrin-serve.exe's: status, the handler's headers, the policy (nonces aside), the bytes | replay_matches
new-window   | an in-app navigation stays in the window | has 'note document http://ovrin.localhost/settings/ status=200'
"
# ---- one console per user, the end of the session, the user-data folder ----------------------
# Endings of these runs, besides "runtime" and "user-closes" (ending_before, ending_during and
# ending_after, called by run_scenario):
#   second-start       once the first logs "ready for a second start", a second ovrin-console.exe
#   second-unanswered  (with "--help") starts with its own log, $rt/ID-second.log; its exit status
#                      goes to second_status[ID], and a dialog it shows is dismissed with Return.
#                      For second-unanswered the first's UI thread is released
#                      (OVRIN_TEST_RUNTIME_RELEASE) once the second has ended.
#   held:VERSION:OPTIONS  before the run, the test runtime's HoldUserDataFolder (under rundll32)
#                      holds the console's user-data folder as a browser process of runtime
#                      VERSION with OPTIONS would; it is ended after the run.
#   profile-denied     the console's user-data folder is a folder nobody may write in (/sys/kernel)
identifier=$(sed -n 's/.*kIdentifier\[\] = "\(.*\)";/\1/p' "$win/generated/ovrin/settings.h")
profile_unix="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/$identifier"
profile_win="C:\\users\\$(id -un)\\AppData\\Local\\$identifier"
declare -A second_status
second_pid=""
second_dismissed=""
holder_pid=""
export OVRIN_TEST_RUNTIME_RELEASE="Z:$rt/release"
ending_before() {
  rm -f "$rt/release" "$rt/$1-second.log" "$rt/$1-holder.log"
  second_pid=""
  second_dismissed=""
  case $2 in
    held:*)
      local spec=${2#held:} log=$rt/$1-holder.log
      : >"$log"
      (cd "$rt" && OVRIN_TEST_RUNTIME_LOG="Z:$log" exec "$wine" rundll32.exe "Z:${rt//\//\\}\\WebView2Loader.dll,HoldUserDataFolder" \
         "$profile_win|${spec%%:*}|${spec#*:}") >"$rt/$1-holder.out" 2>&1 &
      holder_pid=$!
      for _ in $(seq 200); do grep -q 'holder claimed' "$log" && break; sleep 0.1; done
      ;;
    profile-denied)
      rm -rf "$profile_unix.aside"
      [ -e "$profile_unix" ] && mv "$profile_unix" "$profile_unix.aside"
      ln -sfn /sys/kernel "$profile_unix"
      ;;
  esac
}
ending_during() {
  case $2 in second-start | second-unanswered) ;; *) return ;; esac
  local log=$rt/$1.log second=$rt/$1-second.log
  if [ -z "$second_pid" ] && grep -q 'ready for a second start' "$log"; then
    : >"$second"
    (cd "$rt" && DISPLAY=$3 OVRIN_TEST_RUNTIME_LOG="Z:$second" OVRIN_TEST_RUNTIME_SCENARIO=none \
       exec "$wine" ./ovrin-console.exe --help) >"$rt/$1-second.out" 2>&1 &
    second_pid=$!
    return
  fi
  [ -n "$second_pid" ] || return
  if [ -z "$second_dismissed" ] && grep -q ' note dialog ' "$second"; then
    sleep 0.5  # let it paint
    for w in $(DISPLAY=$3 xdotool search --name 'Ovrin' 2>/dev/null); do DISPLAY=$3 xdotool key --window "$w" Return 2>/dev/null; done
    second_dismissed=yes
  fi
  if [ -z "${second_status[$1]:-}" ] && ! kill -0 "$second_pid" 2>/dev/null; then
    wait "$second_pid"
    second_status[$1]=$?
    touch "$rt/release"
  fi
}
ending_after() {
  case $2 in
    second-start | second-unanswered)
      if [ -n "$second_pid" ] && [ -z "${second_status[$1]:-}" ]; then
        if kill -0 "$second_pid" 2>/dev/null; then
          kill "$second_pid" 2>/dev/null
          second_status[$1]=timeout
        fi
        wait "$second_pid" 2>/dev/null
        [ -n "${second_status[$1]:-}" ] || second_status[$1]=$?
      fi
      ;;
    held:*)
      [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null && wait "$holder_pid" 2>/dev/null
      holder_pid=""
      ;;
    profile-denied)
      rm -f "$profile_unix"
      [ -e "$profile_unix.aside" ] && mv "$profile_unix.aside" "$profile_unix"
      ;;
  esac
  touch "$rt/release"
}
# second_ended ID STATUS: the run's second start ended with STATUS.
second_ended() { [ "${second_status[$1]:-none}" = "$2" ] || { echo "the second start ended with ${second_status[$1]:-nothing}"; return 1; }; }
# second_has ID PATTERN / second_lacks ID PATTERN: over the second start's log.
second_has() { grep -qE -- "$2" "$rt/$1-second.log"; }
second_lacks() { [ -e "$rt/$1-second.log" ] && ! grep -qE -- "$2" "$rt/$1-second.log"; }

runs+="
second-start | second-start             | 1920x1080 | 96  | second-start      | 0
second-hung  | hang                     | 1920x1080 | 96  | second-unanswered | 0
end-session  | end-session              | 1920x1080 | 96  | runtime           | 0
udf-version  | none                     | 1920x1080 | 96  | held:121.0.2277.86:          | 101
udf-options  | none                     | 1920x1080 | 96  | held:120.0.2210.91:arguments=--lang=fr | 101
udf-shared   | close                    | 1920x1080 | 96  | held:120.0.2210.91:          | 0
udf-denied   | none                     | 1920x1080 | 96  | profile-denied    | 101
"
checks+="
second-start | a second start (with an argument) ends with status 0 | second_ended second-start 0
second-start | the second start creates no environment of its own | second_has second-start 'GetAvailableCoreWebView2BrowserVersionString' && second_lacks second-start 'CreateCoreWebView2Environment'
second-start | the running console is restored from minimized, in front, the page focused, one console window | has 'note second-start brought forward focus=page active=window visible=yes consoles=1 foreground=yes'
second-start | the running console keeps its page: nothing navigated or reloaded after the handover | count_after 'ready for a second start' 'call ICoreWebView2.(Navigate|Reload)' 0
second-hung  | a second start that gets no answer says so in the start-up dialog | second_has second-hung 'note dialog .*控制台已在运行，但没有响应'
second-hung  | a second start that gets no answer ends with the start-up failure status, having opened nothing | second_ended second-hung 101 && second_lacks second-hung 'CreateCoreWebView2Environment'
end-session  | WM_QUERYENDSESSION lets the session end | has 'note end-session query answered=1'
end-session  | the browser process gone at the session's end: no web view rebuilt | lacks 'CreateCoreWebView2EnvironmentWithOptions #2'
end-session  | the session's end: no dialog, and the console ends by itself | lacks ' note dialog ' && lacks 'note end-session the host is still running'
start        | the runtime creates the user-data folder and holds it | has 'note user-data held C:.users.[^ ]*.AppData.Local.'\"\$identifier\"
udf-version  | a browser process of another runtime version holds the profile: ERROR_INVALID_STATE | has 'note user-data in use' && has 'done CreateCoreWebView2EnvironmentWithOptions hr=0x8007139f'
udf-version  | the dialog says another console window is open or a restart after an update is needed | has 'note dialog .*另一个控制台窗口已打开，或 WebView2 运行时已更新、需要重新启动控制台'
udf-options  | a browser process with other options holds the profile: ERROR_INVALID_STATE | has 'note user-data in use' && has 'done CreateCoreWebView2EnvironmentWithOptions hr=0x8007139f'
udf-shared   | the same version and options share the held profile: the console starts | has 'note user-data shared' && has 'note document http://ovrin.localhost/index.html status=200'
udf-denied   | a profile folder that cannot be written: E_ACCESSDENIED | has 'done CreateCoreWebView2EnvironmentWithOptions hr=0x80070005'
udf-denied   | the dialog names the profile folder | has 'note dialog .*配置文件夹“C:.users.[^”]*.AppData.Local.'\"\$identifier\"'”'
env-in-use   | ERROR_INVALID_STATE: the dialog says what to do, then the code | has 'note dialog .*另一个控制台窗口已打开.*HRESULT 0x8007139F'
env-async    | E_ACCESSDENIED: the dialog names the profile folder | has 'note dialog .*配置文件夹“C:.users.[^”]*.AppData.Local.'\"\$identifier\"'”'
ctl-sync     | E_FAIL from the controller: the dialog names the profile folder | has 'note dialog .*配置文件夹“C:.users.[^”]*.AppData.Local.'\"\$identifier\"'”'
"
# ---- end of one console per user ------------------------------------------------------------------

scale_of() { case $1 in 96) echo 1;; 120) echo 1.25;; 144) echo 1.5;; 192) echo 2;; esac; }
for size in 1366x768 1920x1080; do
  for dpi in 96 120 144 192; do
    s=$(scale_of $dpi)
    checks+="place-$size-$dpi | ${size} at $((dpi * 100 / 96)) %: the window lies centred inside the work area | placement inside $s
place-$size-$dpi | ${size} at $((dpi * 100 / 96)) %: 1280 x 820 logical where it fits | placement specified $s
place-$size-$dpi | ${size} at $((dpi * 100 / 96)) %: the minimum size is held | placement minimum $s
place-$size-$dpi | ${size} at $((dpi * 100 / 96)) %: a popup lies centred inside the main window's work area, 1024 x 768 logical where it fits | popup_placement popup-default $s 1024 768
place-$size-$dpi | ${size} at $((dpi * 100 / 96)) %: a popup with window features of 600 x 400 gets that client size | popup_placement popup-sized $s 600 400
"
  done
done

echo "ovrin-console.exe against the test runtime:"
started=$(date +%s)
while IFS='|' read -r id spec size dpi ending expect; do
  id=$(echo $id)
  [ -n "$id" ] || continue
  [ -z "${OVRIN_SCENARIOS:-}" ] || [[ " $OVRIN_SCENARIOS " == *" $id "* ]] || continue
  run_scenario "$id" $(echo $spec) $(echo $size) $(echo $dpi) $(echo $ending)
  expect=$(echo $expect)
  if [ "${status[$id]}" = "$expect" ]; then
    pass "$id ($(echo $spec)): exit status $expect"
  else
    fail "$id ($(echo $spec)): exit status ${status[$id]}, not $expect"
    tail -n 5 "$rt/$id.log" | sed 's/^/      /'
  fi
done <<<"$runs"
while IFS='|' read -r id what check; do
  id=$(echo $id)
  [ -n "$id" ] || continue
  [ -z "${OVRIN_SCENARIOS:-}" ] || [[ " $OVRIN_SCENARIOS " == *" $id "* ]] || continue
  log=$rt/$id.log
  what=$(echo $what)
  if reason=$(eval "$check" 2>&1); then
    pass "$id: $what"
  else
    fail "$id: $what${reason:+ ($reason)}"
  fi
done <<<"$checks"
echo "the test runtime's runs took $(( $(date +%s) - started )) s; logs in $rt while the suite runs"
mkdir -p "${OVRIN_ARTIFACTS:-$root/test-artifacts}/windows-runtime"
cp "$rt"/*.log "${OVRIN_ARTIFACTS:-$root/test-artifacts}/windows-runtime/" 2>/dev/null
