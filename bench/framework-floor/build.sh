#!/usr/bin/env bash
# Builds the framework floor's static export into $BUILD_DIR/bench/framework-floor/out, only
# when its pages or the console's build settings changed since the last build. The project is
# assembled in the build folder (its pages and style sheet, its next.config.js, the console's .browserslistrc)
# around a symbolic link to web/node_modules, so it uses exactly the console's Next and React,
# and the build needs no network. Prints the export folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
src="$root/bench/framework-floor"
web="$root/web"
build_dir="${BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
work="$build_dir/bench/framework-floor"
stamp="$work/.built"

if [ -f "$stamp" ] && [ -f "$work/out/index.html" ] && \
   [ -z "$(find "$src" "$web/next.config.js" "$web/shims" "$web/.browserslistrc" "$web/package-lock.json" \
            -newer "$stamp" -type f 2>/dev/null | head -n 1)" ]; then
  echo "$work/out"
  exit 0
fi
[ -x "$web/node_modules/.bin/next" ] || { echo "framework floor: web/node_modules is missing (make build installs it)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cp -R "$src/pages" "$src/styles" "$src/next.config.js" "$src/package.json" "$work/"
cp "$web/.browserslistrc" "$work/"
ln -s "$web/node_modules" "$work/node_modules"
log="$work/next-build.log"
echo "framework floor: building its static export" >&2
if ! (cd "$work" && OVRIN_CONSOLE_NEXT_CONFIG="$web/next.config.js" NEXT_TELEMETRY_DISABLED=1 \
      node "$web/node_modules/next/dist/bin/next" build >"$log" 2>&1); then
  cat "$log" >&2
  echo "framework floor: the build failed; its log: $log" >&2
  exit 1
fi
touch "$stamp"
echo "$work/out"
