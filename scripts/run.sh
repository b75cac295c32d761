#!/usr/bin/env bash
# The body of `make run`: build quietly, then the console against the demo back end.
#
# The build runs in three stages, one line each on the terminal; what they print goes to
# build/logs/, and a failing stage shows the end of its log and the log's path.
# With a display: starts build/ovrin-demo on the configured back-end port, opens the console
# window (build/ovrin-console) and stops the demo back end when the window is closed.
# Without one (no DISPLAY and no WAYLAND_DISPLAY): starts ovrin-serve on the configured serve
# port as well and prints the one address to open in a browser; Ctrl-C stops both.
#
# Ctrl-C (and closing the window) is the ordinary way to stop, so it ends quietly with status 0.
# The servers run in sessions of their own, out of reach of the terminal's Ctrl-C: this script
# stops them, and a server that still ends while the script waits has stopped by itself, which
# is reported with its log.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stage.sh
build="${BUILD_DIR:-build}"
logs="$build/logs"
demo_exe="$build/ovrin-demo"
console_exe="$build/ovrin-console"
serve_exe="$build/ovrin-serve"

echo "Building Ovrin 运维控制台 (profile ${OVRIN_PROFILE:-demo}); logs in $logs/"
stage 1/3 "Debian and npm packages" "$logs/run-packages.log" make --no-print-directory deps || exit 1
stage 2/3 "console pages (Next.js export)" "$logs/run-pages.log" make --no-print-directory web BUILD_DIR="$build" || exit 1
stage 3/3 "native programs (CMake)" "$logs/run-native.log" make --no-print-directory build BUILD_DIR="$build" || exit 1

for exe in "$demo_exe" "$serve_exe"; do
  [ -x "$exe" ] || { echo "run: $exe is missing; run 'make build' first" >&2; exit 1; }
done
mkdir -p "$logs"

pids=()
cleanup() {
  trap - EXIT INT TERM HUP
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
}
trap cleanup EXIT
trap 'echo; cleanup; exit 0' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP

# start NAME EXE ARGS...: starts a program that names its address on its first output line,
# waits for that line and sets $address; fails when the program ends first. Its output goes
# to build/logs/NAME.log.
start() {
  local name=$1 out="$logs/$1.log" pid line
  shift
  # setsid: a session of its own, so the terminal's signals reach this script only. It runs the
  # program in place (a background job is no group leader), so $! is the program itself.
  setsid "$@" >"$out" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 100); do
    line=$(grep -m1 -o 'http://127\.0\.0\.1:[0-9]*/' "$out" 2>/dev/null || true)
    if [ -n "$line" ]; then
      address=$line
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run: $name did not start:" >&2
      cat "$out" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "run: $name did not start within 10 s (log: $out)" >&2
  return 1
}

account="邮箱 demo@ovrin.example   密码 ovrin-demo"

start ovrin-demo "$demo_exe" || exit 1

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  [ -x "$console_exe" ] || { echo "run: $console_exe is missing; run 'make build' first" >&2; exit 1; }
  cat <<TEXT

Ovrin 运维控制台 is opening in its own window ($console_exe),
with the demo back end ($demo_exe) behind it.
  Sign in:  $account
  Stop:     close the window; the demo back end stops with it.
  Logs:     $logs/

TEXT
  "$console_exe"
  exit $?
fi

start ovrin-serve "$serve_exe" || exit 1
# The one address to open: the pages call the demo back end themselves, so its address is not
# something to open and is not printed.
cat <<TEXT

Ovrin 运维控制台 is running: ovrin-serve serves the console's pages and the demo back end
answers them (no display was found, so no window opens). Open in a browser on this machine:

    $address

  Sign in:  $account
  Stop:     Ctrl-C (stops both)
  Logs:     $logs/

TEXT
# Wait for either program to end by itself, or for Ctrl-C.
wait -n "${pids[@]}"
echo "run: a server stopped unexpectedly; its log:" >&2
tail -n 20 "$logs"/ovrin-*.log >&2
exit 1
