#!/usr/bin/env bash
# Vitest + Testing Library suites of the pages (jsdom), and the type check of the pages and
# their tests together (the export's build checks the pages alone).
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../../web"
json=$(mktemp --suffix=.json)
tsc_log=$(mktemp)
trap 'discard "$json" "$tsc_log"' EXIT
npx vitest run --reporter=default --reporter=json --outputFile.json="$json"
report_vitest 30-web-unit "$json"
if npx tsc --noEmit -p . >"$tsc_log" 2>&1; then
  echo "ok: the pages and their tests type-check"
  report 30-web-unit 1 0
else
  head -n 20 "$tsc_log"
  echo "FAIL: the pages and their tests do not type-check"
  report 30-web-unit 0 1
  failure 30-web-unit "the pages and their tests type-check"
fi
