#!/usr/bin/env bash
# Builds the framework floor's static export into $BUILD_DIR/bench/framework-floor/out, only
# when its pages or the console's build settings changed since the last build. The project is
# assembled in the build folder (its pages and style sheet, its next.config.js, the console's .browserslistrc)
# around a symbolic link to web/node_modules, so it uses exactly the console's Next and React,
# and the build needs no network. Prints the export folder.
#
# `build.sh --redirect` builds the redirect floor instead, into
# $BUILD_DIR/bench/framework-floor-redirect/out: the same project with redirect/pages laid over
# its pages, so "/" is empty and forwards on the client to "/login/", which shows the card.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
src="$root/bench/framework-floor"
web="$root/web"
build_dir="${BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
variant=""
name="framework floor"
case "${1:-}" in
  "") ;;
  --redirect) variant="-redirect"; name="redirect floor" ;;
  *) echo "usage: build.sh [--redirect]" >&2; exit 2 ;;
esac
work="$build_dir/bench/framework-floor$variant"
stamp="$work/.built"

if [ -f "$stamp" ] && [ -f "$work/out/index.html" ] && \
   [ -z "$(find "$src" "$web/next.config.js" "$web/shims" "$web/.browserslistrc" "$web/package-lock.json" \
            -newer "$stamp" -type f 2>/dev/null | head -n 1)" ]; then
  echo "$work/out"
  exit 0
fi
[ -x "$web/node_modules/.bin/next" ] || { echo "$name: web/node_modules is missing (make build installs it)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cp -R "$src/pages" "$src/styles" "$src/next.config.js" "$src/package.json" "$work/"
if [ -n "$variant" ]; then cp "$src/redirect/pages/"* "$work/pages/"; fi
cp "$web/.browserslistrc" "$work/"
ln -s "$web/node_modules" "$work/node_modules"
log="$work/next-build.log"
echo "$name: building its static export" >&2
if ! (cd "$work" && OVRIN_CONSOLE_NEXT_CONFIG="$web/next.config.js" NEXT_TELEMETRY_DISABLED=1 \
      node "$web/node_modules/next/dist/bin/next" build >"$log" 2>&1); then
  cat "$log" >&2
  echo "$name: the build failed; its log: $log" >&2
  exit 1
fi
touch "$stamp"
echo "$work/out"
