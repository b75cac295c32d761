#!/usr/bin/env bash
# Runs every benchmark (after `make build`) and prints one table: each row gives this
# project's figure, the baseline measured in the same run, and their ratio.
# The table is also written to bench/results/latest.md. Never part of `make test`.
set -uo pipefail
cd "$(dirname "$0")/.."
results=bench/results
mkdir -p "$results"
rm -f "$results/rows.jsonl"
status=0

step() {
  echo "=== bench: $1"
  shift
  "$@" || { echo "bench step failed: $*"; status=1; }
}

step "request handler per catalogue entry (Google Benchmark)" node bench/handler.mjs
step "catalogue size" node bench/catalogue-size.mjs
step "start-up to first paint" node bench/startup.mjs
step "memory after sign-in" node bench/memory.mjs
step "fleet view at 1,000 and 10,000 devices" node bench/fleet.mjs
# Right after the Chromium rows: it reads them for the side-by-side ratios.
step "fleet view in the desktop window (WebKitGTK)" node bench/window-fleet.mjs
step "ovrin-serve under load" node bench/load.mjs

node bench/table.mjs "$results/rows.jsonl" | tee "$results/latest.md"
exit $status
