#!/usr/bin/env bash
# The fuzz drivers, briefly: each replays its checked-in corpus and then fuzzes for
# $FUZZ_SUITE_SECONDS (default 25) seconds. One passed test per driver that stays clean.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'discard "$log"' EXIT
bash scripts/fuzz.sh "${FUZZ_SUITE_SECONDS:-25}" 2>&1 | tee "$log"
passed=$(grep -c '^fuzz-result .* ok ' "$log")
failed=$(grep -c '^fuzz-result .* fail ' "$log")
grep "^fuzz-result .* fail " "$log" | while read -r _ name _; do failure 60-fuzz "$name"; done
if [ "$((passed + failed))" -eq 0 ]; then
  report 60-fuzz 0 1  # the drivers did not even build
else
  report 60-fuzz "$passed" "$failed"
fi
[ "$failed" -eq 0 ]
