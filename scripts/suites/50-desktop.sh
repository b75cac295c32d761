#!/usr/bin/env bash
# Desktop end-to-end suites: the real ovrin-console (and ovrin-console-test) in a private Xvfb
# with openbox, read and driven from outside with xwininfo, xprop, xdotool and wmctrl.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../../web"
json=$(mktemp --suffix=.json)
trap 'discard "$json"' EXIT
npx vitest run --config vitest.e2e.config.ts e2e/desktop \
  --reporter=default --reporter=json --outputFile.json="$json"
report_vitest 50-desktop "$json"
