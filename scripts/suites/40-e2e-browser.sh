#!/usr/bin/env bash
# Browser end-to-end suites: ovrin-serve + the demo back end + Debian's headless Chromium.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../../web"
json=$(mktemp --suffix=.json)
trap 'discard "$json"' EXIT
npx vitest run --config vitest.e2e.config.ts --exclude 'e2e/desktop/**' --exclude 'e2e/windows/**' \
  --reporter=default --reporter=json --outputFile.json="$json"
report_vitest 40-e2e-browser "$json"
