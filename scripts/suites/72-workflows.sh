#!/usr/bin/env bash
# The GitHub Actions workflows (.github/workflows/): they cannot run here, so they are parsed with
# GitHub's own parser (@actions/workflow-parser) and their jobs checked against what the README
# says of them (web/ci/workflows.test.ts).
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../../web"
json=$(mktemp --suffix=.json)
log=$(mktemp)
trap 'discard "$json" "$log"' EXIT
# The parser's files come with source maps that point at sources it does not ship: Vite says so
# once per file, which says nothing about the workflows.
npx vitest run --config vitest.workflows.config.ts --reporter=default --reporter=json --outputFile.json="$json" >"$log" 2>&1
grep -v '^Sourcemap for ".*" points to missing source files$' "$log"
report_vitest 72-workflows "$json"
