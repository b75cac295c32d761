# ovrin-console.exe with a real engine behind it: the test runtime in its Chromium mode
# (OVRIN_TEST_RUNTIME_CHROMIUM=<port>, shell/tests/win-runtime/chromium_view.h) makes every web
# view of the Windows host a page of Debian's headless Chromium, started here natively. The
# console's pages, scripts, service worker and security policy then run through the host's own
# request hook, scripts and bridge. Sourced by scripts/suites/55-windows.sh after
# windows-scenarios.sh, whose $rt, use_screen, set_dpi, run_scenario and checks it uses.
#
# The walk: ovrin-console.exe and ovrin-demo.exe under Wine; web/smoke/windows-smoke.mjs (the
# Windows smoke driver) attached to the same Chromium over the DevTools protocol drives and reads
# the window's page. http://ovrin.localhost is mapped by a host-resolver rule to a listener of
# ours standing for port 80: the walk passes only if it received nothing. The walk's web view
# answers as a runtime without ICoreWebView2_22 (",no22"): the host then keeps the service worker
# off. With _22 the worker would run and its fetches come through the hook, but the fetches of
# its script (the install and every update check, sent with "Service-Worker: script") are the
# browser's own: with Chrome 156, a Fetch.enable on the worker's or the page's target pauses none
# of them and one on the browser's own target only the first, so here they reach port 80. Whether
# the real runtime gives them to the hook is for the smoke run on Windows
# (shell/tests/win-runtime/probe-worker-script.mjs measures it again for another Chromium).
# Halfway through, the demo back end is stopped: the fleet shows the pages' own message and 重试,
# and once the demo runs again, 重试 brings the fleet back. (The offline page cannot come in the
# window: its documents come from the executable, never from the network.)
# A page's window.open comes to the host as NewWindowRequested on its web view: the walk opens a
# console page (600 x 400) and a session in popups and sends a mail address to the system's
# handler, and reads in the runtime's log that each popup loaded nothing before the host's set-up.
# The popups are opened without an opener, as the console does: the driver is a second DevTools
# client, and one that shares its opener's renderer would start as soon as the driver lets it.
# Chromium's local-network checks are off for the walk: a document answered through the
# interception has no address of its own, and Chromium would refuse its calls to the demo back
# end on 127.0.0.1. One run after the walk has them on and shows what the pages say then.
# Then the faults: a setting that is no port and a port nothing listens on (a clear log line, the
# start-up failure dialog, status 101), and Chromium exiting under a running window (the
# browser-process-exit path, ending in the dialog and 101 as the browser cannot come back).
# Everything started here is stopped by cdp_stop, which the suite's cleanup calls too.

cdp_dir=$work/chromium-mode
mkdir -p "$cdp_dir"
cdp_pids=""       # process groups (Chromium and its helpers) and single processes to stop
cdp_tmps=""       # Chromium's temporary folders
cdp_stop() {
  local p
  for p in $cdp_pids; do
    kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null
  done
  for p in $cdp_pids; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 -- "-$p" 2>/dev/null || kill -9 "$p" 2>/dev/null
  done
  cdp_pids=""
  # shellcheck disable=SC2086
  [ -z "$cdp_tmps" ] || rm -rf $cdp_tmps
  cdp_tmps=""
}

# start_chromium NAME LISTENER_PORT [checks-on]: Chromium, headless, in a process group of its own,
# with its DevTools endpoint on a free loopback port; sets NAME_port (empty when it did not come
# up). "checks-on" leaves the local-network-access checks on, as the engine ships.
start_chromium() {
  local name=$1 profile=$cdp_dir/$1-profile port="" tmp lna=--disable-features=LocalNetworkAccessChecks
  [ "${3:-}" = checks-on ] && lna=""
  rm -rf "$profile"
  mkdir -p "$profile"
  # Chromium's temporary files, its singleton socket among them, go into a folder of their own
  # directly in the run's temporary folder, removed by cdp_stop: a socket's path must stay
  # under 108 bytes, which a folder as deep as the profile's exceeds when make test runs the
  # suite (Chromium then aborts with "Socket path too long").
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/cdp.XXXXXX")
  cdp_tmps+=" $tmp"
  TMPDIR=$tmp setsid /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
    $lna \
    --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 \
    --host-resolver-rules="MAP ovrin.localhost 127.0.0.1:$2" about:blank >"$cdp_dir/$name.out" 2>&1 &
  cdp_pids+=" $!"
  eval "${name}_pid=$!"
  for _ in $(seq 150); do
    [ -s "$profile/DevToolsActivePort" ] && port=$(head -n 1 "$profile/DevToolsActivePort") && break
    sleep 0.1
  done
  eval "${name}_port=$port"
}

# start_console LOG CDP_PORT [SCENARIO]: the program with the runtime in the Chromium mode; sets
# console_pid.
start_console() {
  use_screen 1920x1080
  set_dpi 96
  rm -f "$1"
  touch "$1"
  (cd "$rt" && DISPLAY=${screen[1920x1080]} OVRIN_TEST_RUNTIME_LOG="Z:$1" OVRIN_TEST_RUNTIME_CHROMIUM=$2 \
     OVRIN_TEST_RUNTIME_SCENARIO=${3:-none} \
     exec "$wine" ./ovrin-console.exe) >"$1.out" 2>&1 &
  console_pid=$!
  cdp_pids+=" $console_pid"
}

# wait_exit PID SECONDS: sets exit_status to the program's, "timeout" when it still ran (it is
# then killed). Not in a subshell: only this shell can wait for its child.
wait_exit() {
  for _ in $(seq $(($2 * 10))); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      exit_status=$?
      return
    fi
    sleep 0.1
  done
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  exit_status=timeout
}

close_window() {
  local w
  for w in $(DISPLAY=${screen[1920x1080]} xdotool search --name 'Ovrin' 2>/dev/null); do
    DISPLAY=${screen[1920x1080]} xdotool key --window "$w" alt+F4 2>/dev/null
  done
}

echo "ovrin-console.exe with the test runtime in its Chromium mode:"
cdp_started=$(date +%s)

# One screen for every run here, chosen before ovrin-demo.exe starts: a change of screen
# restarts the wineserver, and every Windows program of the prefix with it.
use_screen 1920x1080
set_dpi 96

# ---- the listener for port 80 and the demo back end --------------------------------------------
port80_log=$cdp_dir/port80.log
: >"$port80_log"
python3 "$root/scripts/lib/port80-listener.py" "$port80_log" >"$cdp_dir/port80.port" &
cdp_pids+=" $!"
for _ in $(seq 50); do [ -s "$cdp_dir/port80.port" ] && break; sleep 0.1; done
port80=$(cat "$cdp_dir/port80.port")

# The pages call the back end the demo profile names; another suite's demo may hold its port a
# moment longer.
backend_port=$(cd "$root" && node -e 'console.log(new URL(require("./config/load-settings").loadSettings().authBaseUrl).port)')
# start_demo: ovrin-demo.exe on that port; sets demo_pid, and demo_up to yes once it listens.
start_demo() {
  demo_up=""
  for _ in $(seq 60); do
    "$wine" "$win/ovrin-demo.exe" --port "$backend_port" --allow-origin http://ovrin.localhost >"$cdp_dir/demo.out" 2>&1 &
    demo_pid=$!
    for _ in $(seq 300); do
      grep -q 'listening on' "$cdp_dir/demo.out" && demo_up=yes && break
      kill -0 $demo_pid 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$demo_up" ] && break
    wait $demo_pid 2>/dev/null
    sleep 1
  done
  cdp_pids+=" $demo_pid"
}
start_demo
[ -n "$demo_up" ] && pass "engine walk: ovrin-demo.exe listens on port $backend_port" \
  || fail "engine walk: ovrin-demo.exe did not start on port $backend_port: $(tail -n 2 "$cdp_dir/demo.out")"

# ---- the walk ------------------------------------------------------------------------------------
start_chromium walk "$port80"
log=$cdp_dir/walk.log
if [ -z "$walk_port" ]; then
  fail "engine walk: Chromium did not open its DevTools endpoint ($(tail -n 2 "$cdp_dir/walk.out"))"
else
  start_console "$log" "$walk_port" none,no22
  for _ in $(seq 600); do
    has 'event SourceChanged same-document uri=http://ovrin.localhost/login/' && break
    kill -0 $console_pid 2>/dev/null || break
    sleep 0.1
  done
  has 'note cdp connected port=' && pass "engine walk: the runtime attached to Chromium ($(sed -nE 's/.*note cdp connected .* browser=(.*)/\1/p' "$log" | head -n 1))" \
    || fail "engine walk: the runtime did not attach to Chromium"
  has 'event WebResourceRequested uri=http://ovrin.localhost/index.html context=1 ' && has 'note cdp document http://ovrin.localhost/index.html status=200' \
    && pass "engine walk: the first document came through the host's request hook" \
    || fail "engine walk: the first document did not come through the request hook"
  has 'same-document uri=http://ovrin.localhost/login/' && pass "engine walk: the console shows its sign-in page" \
    || fail "engine walk: the console did not reach its sign-in page"

  has 'call ICoreWebView2.AddWebResourceRequestedFilter http://ovrin.localhost/' \
    && pass "engine walk: without ICoreWebView2_22 the host took its fallback filter" \
    || fail "engine walk: the host did not take its fallback filter"

  # The driver's checks that this window can answer here (the minimize/restore check needs the
  # system's window helper; its own port-80 watch is the listener's row below). This host's
  # window goes to a remote page itself, so the remote-page check reads the bridge there and
  # the session popup has a check of its own.
  # In three parts: the back end goes away after the first and comes back after the second,
  # before sign-out and the crashes that leave the window on the crash page.
  walk_checks='security policy|sign-in with|fleet shows|detail panel|a tag added|Ctrl-click|sessions view|settings show|bridge answers|no security-policy violation|an iframe gets no bridge|remote page|popup|mail address|a renderer crash reloads'
  drive() { # drive NAME ONLY GREP SECONDS: one run of the driver, its results as rows of this suite
    local results=$cdp_dir/$1-results.json
    (cd "$root/web" && timeout "$4" node smoke/windows-smoke.mjs --cdp "http://127.0.0.1:$walk_port" --origin http://ovrin.localhost \
       --watch-port 0 --only "$2" --grep "$3" --results "$results" --screenshots "$cdp_dir/$1-screenshots") >"$cdp_dir/$1-driver.out" 2>&1
    sed 's/^/    /' "$cdp_dir/$1-driver.out"
    if [ -s "$results" ]; then
      while IFS=$'\t' read -r ok name detail; do
        if [ "$ok" = true ]; then pass "engine walk: $name"; else fail "engine walk: $name ($detail)"; fi
      done < <(node -e 'for (const r of require(process.argv[1])) console.log([r.ok, r.name, r.detail.replace(/\s+/g, " ")].join("\t"))' "$results")
    else
      fail "engine walk: the smoke driver wrote no results ($1)"
    fi
  }
  drive walk all "$walk_checks" 600
  # What a run on a machine nobody watches uploads: the window's page after each check, as the
  # driver saw it (the crash check may leave no page to take).
  shots_ok() {
    local n shots bad
    n=$(node -e 'console.log(require(process.argv[1]).length)' "$cdp_dir/walk-results.json" 2>/dev/null) || { echo "no results"; return 1; }
    shots=$(find "$cdp_dir/walk-screenshots" -name '[0-9][0-9]-*.png' 2>/dev/null | wc -l)
    bad=$(for f in "$cdp_dir"/walk-screenshots/*.png; do file -b "$f" | grep -q '^PNG image data, [1-9]' || echo "$f"; done)
    [ "$shots" -ge $((n - 1)) ] && [ "$shots" -le "$n" ] && [ -z "$bad" ] || { echo "$shots screenshots for $n checks; not images: ${bad:-none}"; return 1; }
  }
  if out=$(shots_ok); then pass "engine walk: the driver keeps the window's page after each check (--screenshots)"
  else fail "engine walk: the driver's screenshots: $out"; fi
  # The back end goes away under the signed-in window (see the top of this file).
  kill "$demo_pid" 2>/dev/null
  wait "$demo_pid" 2>/dev/null
  drive away outage 'back end away' 120
  start_demo
  [ -n "$demo_up" ] || fail "engine walk: ovrin-demo.exe did not start again: $(tail -n 2 "$cdp_dir/demo.out")"
  drive back outage,page,window 'back end is back|signing out|three within' 300
  # The popups the driver opened, as the runtime saw them: each a page target of its own,
  # raised as NewWindowRequested and paused until the host's deferral completed. The console's
  # page came through the hook the host added after put_NewWindow; the mail address never loaded.
  opened='ovrin.localhost/devices/[?]opened-by=script'
  in_order "note cdp popup target=.* uri=http://$opened size=600x400\$" "event NewWindowRequested uri=http://$opened " \
    'call ICoreWebView2NewWindowRequestedEventArgs.put_NewWindow' 'call ICoreWebView2.add_WebResourceRequested' \
    'call ICoreWebView2Deferral.Complete [(]NewWindowRequested[)]' "note new-window into-host-view uri=http://$opened hook=yes bridge=yes" \
    'note cdp popup target=.* is the host.s web view' "event WebResourceRequested uri=http://$opened context=1 " \
    "note cdp document http://$opened status=200" \
    && pass "engine walk: a console page a script opened came in the host's popup, through the hook it set after put_NewWindow" \
    || fail "engine walk: the console page's popup: $(grep -cE "$opened|popup target=" "$log") of its log lines, not in the host's order"
  session='http://127[.]0[.]0[.]1:[0-9]+/remote-session[?]'
  in_order "note cdp popup target=.* uri=$session" "event NewWindowRequested uri=$session" \
    'call ICoreWebView2NewWindowRequestedEventArgs.put_NewWindow' "note new-window into-host-view uri=$session.* hook=yes" \
    'note cdp popup target=.* is the host.s web view' "event NavigationStarting uri=$session" "note cdp document $session" \
    && pass "engine walk: the session's popup is the host's own web view, its session page loaded in it" \
    || fail "engine walk: the session popup: $(grep -cE "remote-session" "$log") log lines, not in the host's order"
  in_order 'note cdp popup target=.* uri=mailto:ops@example.com' 'event NewWindowRequested uri=mailto:ops@example.com' \
    'call ICoreWebView2NewWindowRequestedEventArgs.put_Handled TRUE' 'note new-window handled uri=mailto:ops@example.com' \
    'note cdp popup target=.* closed [(]handled by the host[)]' && lacks 'cdp document mailto:' \
    && pass "engine walk: a mail address went to the system's handler; its popup target was closed unloaded" \
    || fail "engine walk: the mail address: $(grep -cE 'mailto:' "$log") log lines, not handled and closed"
  [ ! -s "$port80_log" ] && pass "engine walk: the listener for http://ovrin.localhost:80 received nothing" \
    || fail "engine walk: requests reached port 80: $(head -n 5 "$port80_log" | tr '\n' ' ')"
  has 'event ProcessFailed kind=1 ' && pass "engine walk: the renderer crash reached the host as ProcessFailed" \
    || fail "engine walk: no ProcessFailed for the renderer crash"

  close_window
  wait_exit $console_pid 30
  [ "$exit_status" = 0 ] && pass "engine walk: closing the window ends the program with status 0" \
    || fail "engine walk: closing the window: status $exit_status"
fi
kill -- "-$walk_pid" 2>/dev/null

# ---- the local-network-access check on, as Chromium and WebView2 ship it; a second start ---------
# The pages' documents come through the request hook and have no address of their own, so the
# engine counts them as public and refuses their calls to the demo back end on 127.0.0.1 (a
# loopback address; an on-premises node on a private address alike; a public HTTPS back end is
# not concerned). The pages can only say that the service cannot be reached; the smoke driver
# names the cause. Then, in the same window, a second start of the console.
start_chromium lna "$port80" checks-on
log=$cdp_dir/lna.log
if [ -z "$lna_port" ]; then
  fail "local network access: Chromium did not open its DevTools endpoint ($(tail -n 2 "$cdp_dir/lna.out"))"
else
  start_console "$log" "$lna_port" none,no22
  for _ in $(seq 600); do
    has 'event SourceChanged same-document uri=http://ovrin.localhost/login/' && break
    kill -0 $console_pid 2>/dev/null || break
    sleep 0.1
  done
  results=$cdp_dir/lna-results.json
  (cd "$root/web" && timeout 60 node smoke/page-state.mjs --cdp "http://127.0.0.1:$lna_port" --origin http://ovrin.localhost \
     --deny-local-network yes) >"$cdp_dir/lna-deny.out" 2>&1 || fail "local network access: the permission could not be set ($(tail -n 1 "$cdp_dir/lna-deny.out"))"
  (cd "$root/web" && timeout 120 node smoke/windows-smoke.mjs --cdp "http://127.0.0.1:$lna_port" --origin http://ovrin.localhost \
     --watch-port 0 --only page --grep '^sign-in with' --results "$results") >"$cdp_dir/lna-driver.out" 2>&1
  sed 's/^/    /' "$cdp_dir/lna-driver.out"
  lna_detail=$(node -e 'const [r] = require(process.argv[1]); console.log(r && !r.ok ? r.detail : "")' "$results" 2>/dev/null)
  if [[ $lna_detail == "local network access blocked: the sign-in says \"无法连接服务，请稍后重试\""* ]]; then
    pass "local network access checked: the sign-in says \"无法连接服务，请稍后重试\" and the smoke driver names the block"
  else
    fail "local network access checked: the driver's sign-in result is \"${lna_detail:-a pass, or none}\""
  fi
  # A second start while this console runs, in the Chromium mode: the page as the user left it
  # (its address and what was typed), one page of the origin, and the second start ends with 0
  # without an environment of its own.
  state() { (cd "$root/web" && timeout 60 node smoke/page-state.mjs --cdp "http://127.0.0.1:$lna_port" --origin http://ovrin.localhost "$@") 2>&1; }
  before=$(state --type second-start@ovrin.example)
  second_log=$cdp_dir/lna-second.log
  : >"$second_log"
  (cd "$rt" && DISPLAY=${screen[1920x1080]} OVRIN_TEST_RUNTIME_LOG="Z:$second_log" OVRIN_TEST_RUNTIME_CHROMIUM=$lna_port \
     exec "$wine" ./ovrin-console.exe --help) >"$second_log.out" 2>&1 &
  second=$!
  cdp_pids+=" $second"
  wait_exit $second 30
  after=$(state)
  if [ "$exit_status" = 0 ] && ! grep -q 'CreateCoreWebView2Environment' "$second_log" \
     && [[ $before == *'"pages":1,'*'"email":"second-start@ovrin.example"'* ]] && [ "$after" = "$before" ]; then
    pass "engine: a second start ends with 0 and opens nothing; the running window keeps its page and typed text ($after)"
  else
    fail "engine: a second start: status $exit_status, $(grep -c 'CreateCoreWebView2Environment' "$second_log") environments; before $before, after $after"
  fi
  close_window
  wait_exit $console_pid 30
  [ "$exit_status" = 0 ] || fail "local network access checked: closing the window: status $exit_status"
fi
kill -- "-$lna_pid" 2>/dev/null

# ---- a setting that is no port, a port without a browser -------------------------------------
# run_scenario presses Return on the dialog the runtime logs.
free_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for bad in "not-a-port:cdp refused: OVRIN_TEST_RUNTIME_CHROMIUM=\"not-a-port\" is not a port" \
           "$free_port:cdp refused: cannot reach a Chromium DevTools endpoint on 127.0.0.1:$free_port"; do
  value=${bad%%:*}
  line=${bad#*:}
  id=cdp-bad-port-${value//[^a-z0-9]/-}
  export OVRIN_TEST_RUNTIME_CHROMIUM=$value
  run_scenario "$id" none 1920x1080 96 runtime
  unset OVRIN_TEST_RUNTIME_CHROMIUM
  log=$rt/$id.log
  if [ "${status[$id]}" = 101 ] && has "note $line" && has ' note dialog '; then
    pass "Chromium mode with OVRIN_TEST_RUNTIME_CHROMIUM=$value: a log line says so, the start-up dialog, status 101"
  else
    fail "Chromium mode with OVRIN_TEST_RUNTIME_CHROMIUM=$value: status ${status[$id]}, $(grep -c "note $line" "$log") log lines, $(grep -c ' note dialog ' "$log") dialogs"
  fi
done

# ---- Chromium exits under a running window ------------------------------------------------------
start_chromium gone "$port80"
log=$cdp_dir/gone.log
if [ -n "$gone_port" ]; then
  start_console "$log" "$gone_port"
  for _ in $(seq 600); do
    has 'same-document uri=http://ovrin.localhost/login/' && break
    kill -0 $console_pid 2>/dev/null || break
    sleep 0.1
  done
  kill -- "-$gone_pid" 2>/dev/null
  dialogs=0
  for _ in $(seq 300); do
    kill -0 $console_pid 2>/dev/null || break
    if [ "$dialogs" = 0 ] && has ' note dialog '; then
      sleep 0.5
      for w in $(DISPLAY=${screen[1920x1080]} xdotool search --name 'Ovrin' 2>/dev/null); do
        DISPLAY=${screen[1920x1080]} xdotool key --window "$w" Return 2>/dev/null
      done
      dialogs=1
    fi
    sleep 0.1
  done
  wait_exit $console_pid 10
  if has 'note cdp connection closed' && has 'event ProcessFailed kind=0 ' && has 'CreateCoreWebView2EnvironmentWithOptions #2' \
     && has ' note dialog ' && [ "$exit_status" = 101 ]; then
    pass "Chromium exiting under the window: browser-process-exit path, a new environment tried, the dialog, status 101"
  else
    fail "Chromium exiting under the window: status $exit_status; $(grep -cE 'ProcessFailed kind=0 |EnvironmentWithOptions #2| note dialog ' "$log") of the expected lines"
  fi
else
  fail "Chromium for the exit run did not open its DevTools endpoint"
fi

cdp_stop
echo "the Chromium-mode runs took $(( $(date +%s) - cdp_started )) s; logs in $cdp_dir while the suite runs"
mkdir -p "${OVRIN_ARTIFACTS:-$root/test-artifacts}/windows-runtime"
cp "$cdp_dir"/*.log "$cdp_dir"/*.out "${OVRIN_ARTIFACTS:-$root/test-artifacts}/windows-runtime/" 2>/dev/null
