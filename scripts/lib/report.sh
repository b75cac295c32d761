# Helpers for suites: turn a runner's own result file into the "<suite> <passed> <failed>" line.

# report NAME PASSED FAILED
report() { echo "$1 $2 $3" >>"$OVRIN_RESULTS"; }

# report_ctest NAME LOGFILE — reads ctest's "N% tests passed, F tests failed out of T".
report_ctest() {
  local line total failed
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -n 1)
  [ -n "$line" ] || return 1
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  report "$1" $((total - failed)) "$failed"
}

# report_vitest NAME JSONFILE — reads vitest's json reporter output.
report_vitest() {
  [ -s "$2" ] || return 1
  local counts
  counts=$(node -e 'const r=require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites||0) + (r.numFailedTestSuites && !r.numFailedTests ? r.numFailedTestSuites : 0))' "$2") || return 1
  report "$1" $counts
}
