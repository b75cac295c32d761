#!/usr/bin/env bash
# GoogleTest suites of the native host, the demo back end and their tools, through CTest.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'discard "$log"' EXIT
ctest --test-dir build --timeout 300 --output-on-failure -j "$(nproc)" 2>&1 | tee "$log"
report_ctest 10-cpp "$log"
# The layers of the native host: no include runs from a lower layer to a higher one.
suite=10-cpp
if layers=$(bash scripts/lib/check-layers.sh); then pass "no include runs upwards between the native host's layers"; else echo "$layers"; fail "an include runs upwards between the native host's layers"; fi
report 10-cpp "$passed" "$failed"
