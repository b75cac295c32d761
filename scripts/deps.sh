#!/usr/bin/env bash
# Installs what building and testing the console needs on a fresh Debian 12 machine:
# Debian packages (toolchain, GTK/WebKitGTK, libraries, Chromium, Xvfb, tools) and the
# web project's npm packages. Safe to run again: it skips what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libgumbo-dev
  libcpp-httplib-dev libboost1.81-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  chromium xvfb openbox xdotool wmctrl x11-utils x11-xserver-utils xauth dbus-x11 imagemagick librsvg2-bin
  wrk nginx-light dpkg-dev fakeroot file fonts-dejavu-core fonts-wqy-microhei fonts-liberation desktop-file-utils
  lintian appstream openssl systemd
  nodejs npm
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 nsis python3
  osslsigncode
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from outside Debian (as on the project's machines); keep that one.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=($(printf '%s\n' "${missing[@]}" | grep -vxE 'nodejs|npm' || true))
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "deps: installing Debian packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  echo "deps: installing npm packages"
  (cd web && npm ci --no-audit --no-fund)
fi
