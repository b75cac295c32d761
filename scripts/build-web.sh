#!/usr/bin/env bash
# Builds the static export into web/out, only when a source or setting changed since the last build.
set -euo pipefail
cd "$(dirname "$0")/../web"
stamp=.out-stamp
want="profile=${OVRIN_PROFILE:-default}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && \
   [ -z "$(find pages components lib styles public ../config next.config.js signed-in-views.json tailwind.config.js postcss.config.js minify-sw.mjs shims package-lock.json .browserslistrc tsconfig.json \
            -newer "$stamp" -type f 2>/dev/null | head -n 1)" ]; then
  exit 0
fi
echo "web: building the static export (${want})"
# The full output of the build goes to the build folder's logs, one per checkout, and is shown
# when the build fails.
build_dir="${BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$(pwd)/../$build_dir" ;; esac
mkdir -p "$build_dir/logs"
log="$build_dir/logs/next-build.log"
NEXT_TELEMETRY_DISABLED=1 npx next build >"$log" 2>&1 || { cat "$log"; echo "web: the build failed; its log: $log"; exit 1; }
node minify-sw.mjs

echo "$want" >"$stamp"
