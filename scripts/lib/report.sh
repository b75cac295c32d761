# Helpers for suites: the checks a suite makes in shell, and a runner's own results turned into
# the "<suite> <passed> <failed>" line.

# report NAME PASSED FAILED
report() { echo "$1 $2 $3" >>"$OVRIN_RESULTS"; }

# failure NAME TEXT — names one failed test; scripts/test.sh lists them all just before the
# summary, so the end of a long log (often all that a CI page keeps) says what failed.
failure() { echo "$1: $2" >>"$OVRIN_RESULTS.failures"; }

# pass TEXT / fail TEXT — one check made in shell, counted in $passed and $failed. A failure
# says where the check is (file:line of the call) and, when the script names its $suite and runs
# under scripts/test.sh, is named in the run's list of failed tests.
passed=${passed:-0}
failed=${failed:-0}
pass() { echo "  ok   $*"; passed=$((passed + 1)); }
fail() {
  # The first caller outside this file: a check made through report_gtest is the suite's line.
  local i=1
  while [ "${BASH_SOURCE[$i]:-}" = "${BASH_SOURCE[0]}" ]; do i=$((i + 1)); done
  local where="${BASH_SOURCE[$i]#"${root:-$PWD}/"}:${BASH_LINENO[$((i - 1))]}"
  echo "  FAIL $* ($where)"
  failed=$((failed + 1))
  if [ -n "${suite:-}" ] && [ -n "${OVRIN_RESULTS:-}" ]; then failure "$suite" "$* ($where)"; fi
}

# report_gtest LABEL LOGFILE [TESTS] — a GoogleTest program's output: its passes and failures
# added to $passed and $failed, each failed test named; a run that did not finish, or that ran
# another number of tests than TESTS, is a failure of its own.
report_gtest() {
  local label=$1 log=$2 expected=${3:-} ran ok bad name
  ran=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$log" | tail -n 1)
  ok=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -n 1)
  bad=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:.*/\1/p' "$log" | tail -n 1)
  echo "$label: ${ran:-no} tests ran, ${ok:-0} passed, ${bad:-0} failed${expected:+; expected $expected}"
  passed=$((passed + ${ok:-0}))
  failed=$((failed + ${bad:-0}))
  if [ -z "$ran" ]; then
    fail "$label did not finish"
    tail -n 20 "$log"
  elif [ -n "$expected" ] && [ "$ran" != "$expected" ]; then
    fail "$label ran $ran tests, not $expected"
  fi
  if [ "${bad:-0}" != 0 ]; then
    grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 20
    while read -r name; do
      [ -n "${suite:-}" ] && [ -n "${OVRIN_RESULTS:-}" ] && failure "$suite" "$label: $name"
    done < <(sed -nE 's/^\[  FAILED  \] ([A-Za-z0-9_/]+\.[A-Za-z0-9_/.]+).*/\1/p' "$log" | sort -u)
  fi
  return 0
}

# report_ctest NAME LOGFILE — reads ctest's "N% tests passed, F tests failed out of T".
report_ctest() {
  local line total failed
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -n 1)
  [ -n "$line" ] || return 1
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  report "$1" $((total - failed)) "$failed"
  sed -nE 's/^\s+[0-9]+ - (.*)$/\1/p' "$2" | while read -r t; do failure "$1" "$t"; done
}

# vitest_counts JSONFILE — "PASSED FAILED" from vitest's json reporter output (a file that did
# not run counts as a failure).
vitest_counts() {
  [ -s "$1" ] || return 1
  # A file that failed without a failed test in it (it did not load, or a hook outside its tests
  # threw) counts once, whatever else failed in the run.
  node -e 'const r=require(require("path").resolve(process.argv[1]));
    const unstarted = r.testResults.filter(f => f.status === "failed" && !f.assertionResults.some(a => a.status === "failed")).length;
    console.log(r.numPassedTests, r.numFailedTests + Math.max(unstarted, r.numRuntimeErrorTestSuites || 0))' "$1"
}

# vitest_failures NAME JSONFILE — names each failed test, with the file and line of the assertion
# that failed where its stack has one.
vitest_failures() {
  node -e 'const r=require(process.argv[1]); const path=require("path");
    for (const f of r.testResults) {
      const file = path.relative(process.cwd(), f.name);
      const failed = f.assertionResults.filter(a => a.status === "failed");
      if (!failed.length && f.status === "failed") console.log(`${file}: ${(f.message || "failed to run").split("\n")[0]}`);
      for (const a of failed) {
        const at = (a.failureMessages || []).join("\n").match(new RegExp(path.basename(f.name).replace(/[.]/g, "[.]") + ":(\\d+)"));
        console.log(`${file}${at ? ":" + at[1] : ""}: ${a.fullName}`);
      }
    }' "$2" | while IFS= read -r t; do failure "$1" "$t"; done
}

# report_vitest NAME JSONFILE — reads vitest's json reporter output.
report_vitest() {
  local counts
  counts=$(vitest_counts "$2") || return 1
  report "$1" $counts
  vitest_failures "$1" "$2"
}
# discard PATH... — removes a suite's scratch files, unless OVRIN_KEEP_TMP=1 asks to keep
# them for debugging (scripts/test.sh then names the run's folder at the end).
discard() { [ "${OVRIN_KEEP_TMP:-0}" = 1 ] || rm -rf "$@"; }
