# Helpers for suites: turn a runner's own result file into the "<suite> <passed> <failed>" line.

# report NAME PASSED FAILED
report() { echo "$1 $2 $3" >>"$OVRIN_RESULTS"; }

# failure NAME TEXT — names one failed test; scripts/test.sh lists them all just before the
# summary, so the end of a long log (often all that a CI page keeps) says what failed.
failure() { echo "$1: $2" >>"$OVRIN_RESULTS.failures"; }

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

# report_vitest NAME JSONFILE — reads vitest's json reporter output.
report_vitest() {
  [ -s "$2" ] || return 1
  local counts
  counts=$(node -e 'const r=require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites||0) + (r.numFailedTestSuites && !r.numFailedTests ? r.numFailedTestSuites : 0))' "$2") || return 1
  report "$1" $counts
  node -e 'const r=require(process.argv[1]);
    for (const f of r.testResults) {
      const file = require("path").relative(process.cwd(), f.name);
      const failed = f.assertionResults.filter(a => a.status === "failed");
      if (!failed.length && f.status === "failed") console.log(`${file}: ${(f.message || "failed to run").split("\n")[0]}`);
      for (const a of failed) console.log(`${file}: ${a.fullName}`);
    }' "$2" | while IFS= read -r t; do failure "$1" "$t"; done
}

# discard PATH... — removes a suite's scratch files, unless OVRIN_KEEP_TMP=1 asks to keep
# them for debugging (scripts/test.sh then names the run's folder at the end).
discard() { [ "${OVRIN_KEEP_TMP:-0}" = 1 ] || rm -rf "$@"; }
