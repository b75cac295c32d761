#!/usr/bin/env bash
# Debian packages: builds ovrin-console and ovrin-serve .deb files from the build folder and
# checks them (packaging/check-deb.sh: lintian, AppStream, desktop entry, dpkg-shlibdeps,
# root ownership, the systemd unit).
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
log=$(mktemp)
bash packaging/check-deb.sh build 2>&1 | tee "$log"
read -r passed failed < <(sed -nE 's/^([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$log" | tail -n 1)
sed -nE 's/^  FAIL (.*)$/\1/p' "$log" | while IFS= read -r name; do failure 70-packaging "$name"; done
rm -f "$log"
[ -n "${passed:-}" ] && report 70-packaging "$passed" "$failed"
