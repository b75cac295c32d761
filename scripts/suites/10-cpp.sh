#!/usr/bin/env bash
# GoogleTest suites of the native host, the demo back end and their tools, through CTest.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'discard "$log"' EXIT
ctest --test-dir build --timeout 300 --output-on-failure -j "$(nproc)" 2>&1 | tee "$log"
report_ctest 10-cpp "$log"
