#!/usr/bin/env bash
# Runs every test suite of the project and ends with one summary line for all of them:
# "N passed, N failed". Installs and builds first, so it works on a fresh machine.
#
# Each suite is a script in scripts/suites/, run in name order. A suite prints what it likes
# and ends by appending "<suite> <passed> <failed>" to the file named by $OVRIN_RESULTS
# (scripts/lib/report.sh has helpers for the runners we use). A suite that exits non-zero
# without reporting is counted as one failure, so a crashed runner can never look green.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# OVRIN_OWN_NETWORK=1 runs the suites in a network namespace of their own, with nothing but a
# loopback device: the demo back end's port (47811, compiled into the demo pages) is then this
# run's alone, so two checkouts can run their suites at once, and nothing the suites start can
# reach beyond the machine. What needs the network (packages, the Windows SDKs) comes first.
if [ "${OVRIN_OWN_NETWORK:-0}" = 1 ] && [ -z "${OVRIN_IN_OWN_NETWORK:-}" ]; then
  bash scripts/deps.sh || { echo "could not install what the suites need"; echo "0 passed, 1 failed"; exit 1; }
  if [ -z "${SUITES:-}" ] || grep -qw -- 55-windows <<<"${SUITES:-}"; then
    bash scripts/windows-deps.sh "${WIN_BUILD_DIR:-build-win}/_deps" || { echo "could not fetch the Windows SDKs"; echo "0 passed, 1 failed"; exit 1; }
  fi
  # As root, a plain network namespace; otherwise one inside a user namespace of its own.
  [ "$(id -u)" = 0 ] && own=(unshare -n) || own=(unshare -rn)
  exec "${own[@]}" bash -c 'ip link set lo up && OVRIN_IN_OWN_NETWORK=1 exec bash scripts/test.sh'
fi

make --no-print-directory build CMAKE_ARGS="${CMAKE_ARGS:--DOVRIN_WERROR=ON}" || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }

# Everything the suites and the programs they start put in the temporary folder (reports, logs,
# browser profiles, sockets) goes into a folder of this run, one per suite, and the whole of it
# is removed at the end: a run leaves nothing in /tmp, and parallel checkouts share nothing there.
# OVRIN_KEEP_TMP=1 keeps that folder for debugging (each suite's servers' state, browser
# profiles, Wine prefix, logs) and names it at the end.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/ovrin-test.XXXXXX")
[ "${OVRIN_KEEP_TMP:-0}" = 1 ] || trap 'rm -rf "$run_tmp"' EXIT
export OVRIN_RESULTS="$run_tmp/results"
: >"$OVRIN_RESULTS"
: >"$OVRIN_RESULTS.failures"
: >"$run_tmp/seconds"
export OVRIN_ARTIFACTS="$root/test-artifacts"
mkdir -p "$OVRIN_ARTIFACTS"
only="${SUITES:-}"

for suite in scripts/suites/*.sh; do
  name=$(basename "$suite" .sh)
  if [ -n "$only" ] && ! grep -qw -- "$name" <<<"$only"; then continue; fi
  echo "=== suite: $name"
  before=$(grep -c "^$name " "$OVRIN_RESULTS" || true)
  mkdir -p "$run_tmp/$name"
  started=$SECONDS
  TMPDIR="$run_tmp/$name" bash "$suite"; rc=$?
  echo "$name $((SECONDS - started))" >>"$run_tmp/seconds"
  # A suite cleans up after itself; what it left is named here (and removed with the run's folder).
  left=$(find "$run_tmp/$name" -mindepth 1 -maxdepth 1 -printf '%f ' 2>/dev/null | head -c 400)
  [ -z "$left" ] || echo "suite $name left in its temporary folder: $left"
  after=$(grep -c "^$name " "$OVRIN_RESULTS" || true)
  if [ "$after" = "$before" ]; then
    echo "suite $name reported no result (exit $rc): counted as one failure"
    echo "$name 0 1" >>"$OVRIN_RESULTS"
    echo "$name: reported no result (exit $rc)" >>"$OVRIN_RESULTS.failures"
  elif grep "^$name " "$OVRIN_RESULTS" | awk '{n+=$2+$3} END {exit !(n==0)}'; then
    echo "suite $name ran no test: counted as one failure"
    echo "$name 0 1" >>"$OVRIN_RESULTS"
    echo "$name: ran no test" >>"$OVRIN_RESULTS.failures"
  elif [ "$rc" -ne 0 ] && ! grep "^$name " "$OVRIN_RESULTS" | awk '{f+=$3} END {exit !(f>0)}'; then
    echo "suite $name exited $rc with no failing test: counted as one failure"
    echo "$name 0 1" >>"$OVRIN_RESULTS"
    echo "$name: exited $rc with no failing test" >>"$OVRIN_RESULTS.failures"
  fi
done

if [ -s "$OVRIN_RESULTS.failures" ]; then
  echo "=== failed tests"
  sed 's/^/  /' "$OVRIN_RESULTS.failures"
fi
[ "${OVRIN_KEEP_TMP:-0}" != 1 ] || echo "=== kept the run's temporary folder: $run_tmp"
echo "=== summary"
# Each suite's counts and how long it took, on this machine (`nproc` cores).
awk 'FNR==NR {t[$1]=$2; next} {p[$1]+=$2; f[$1]+=$3} END {for (s in p) printf "  %-16s %d passed, %d failed, %d s\n", s, p[s], f[s], t[s]}' \
  "$run_tmp/seconds" "$OVRIN_RESULTS" | sort
echo "  on $(nproc) cores, $((SECONDS / 60)) min in all"
read -r passed failed < <(awk '{p+=$2; f+=$3} END {print p+0, f+0}' "$OVRIN_RESULTS")
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
