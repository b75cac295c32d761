#!/usr/bin/env bash
# Hostile clients against the real ovrin-serve and ovrin-demo over raw loopback sockets
# (shell/tests/hostile/hostile.mjs): compressed-body bombs, chunked and length-less bodies, a
# GET with a body, request lines and header blocks past their bounds, 20,000 headers, slowloris
# with a normal client that must keep getting answers within a second, a bound on each
# server's peak memory, and the exit status when the stop deadline cuts a request off; then
# connection churn, pipelined answers never read, trailer fields past the bound, framing in
# doubt (Transfer-Encoding, folded lines, Host), HTTP/1.0 with a chunked body, bad Host values,
# trailer fields taken for header fields, 100-continue, absolute-form targets, half-closed
# clients and, on the demo, sign-in floods (from one address, and from 4 and 8 addresses while
# the engineer signs in) and clients that leave their requests queued. The attack clients live in shell/tests/hostile/attacks.mjs.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
json=$(mktemp --suffix=.json)
trap 'discard "$json"' EXIT
node shell/tests/hostile/hostile.mjs --json "$json"
[ -s "$json" ] || exit 1
read -r passed failed < <(node -e 'const r=require(process.argv[1]); console.log(r.passed, r.failed)' "$json")
node -e 'for (const f of require(process.argv[1]).failures) console.log(f)' "$json" | while IFS= read -r f; do failure 15-hostile "$f"; done
report 15-hostile "$passed" "$failed"
