#!/usr/bin/env bash
# The body of `make run` (after `make build`): the console against the demo back end.
#
# With a display: starts build/ovrin-demo on the configured back-end port, opens the console
# window (build/ovrin-console) and stops the demo back end when the window is closed.
# Without one (no DISPLAY and no WAYLAND_DISPLAY): starts ovrin-serve on the configured
# serve port as well and prints the address to open in a browser; Ctrl-C stops both.
set -uo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
demo_exe="$build/ovrin-demo"
console_exe="$build/ovrin-console"
serve_exe="$build/ovrin-serve"

for exe in "$demo_exe" "$serve_exe"; do
  [ -x "$exe" ] || { echo "run: $exe is missing; run 'make build' first" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

# start NAME EXE ARGS...: starts a program that names its address on its first output line,
# waits for that line and sets $address; fails when the program ends first.
start() {
  local name=$1 out="$work/$1.out" pid line
  shift
  "$@" >"$out" 2>&1 &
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
  echo "run: $name did not start within 10 s" >&2
  return 1
}

start ovrin-demo "$demo_exe" || exit 1
echo "Demo back end: $address"
echo "Sign in with  邮箱 demo@ovrin.example  密码 ovrin-demo"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  [ -x "$console_exe" ] || { echo "run: $console_exe is missing; run 'make build' first" >&2; exit 1; }
  echo "Opening the console window; close it to stop the demo back end."
  "$console_exe"
  status=$?
  exit "$status"
fi

echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): serving the console for a browser instead."
start ovrin-serve "$serve_exe" || exit 1
echo
echo "Open $address in a browser on this machine. Press Ctrl-C to stop."
# Wait for either program to end by itself, or for Ctrl-C.
wait -n "${pids[@]}"
echo "run: a server stopped unexpectedly:" >&2
cat "$work"/*.out >&2
exit 1
