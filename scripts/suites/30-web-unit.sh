#!/usr/bin/env bash
# Vitest + Testing Library suites of the pages (jsdom).
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../../web"
json=$(mktemp --suffix=.json)
trap 'rm -f "$json"' EXIT
npx vitest run --reporter=default --reporter=json --outputFile.json="$json"
report_vitest 30-web-unit "$json"
