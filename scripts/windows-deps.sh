#!/usr/bin/env bash
# Fetches what the Windows cross-build needs and Debian has no mingw build of, into one folder
# of the build tree (default build-win/_deps):
#   brotli/   Debian's brotli source package, through a private deb-src list: the machine's
#             apt set-up is left as it is
#   nuget/    the WebView2 SDK (Microsoft.Web.WebView2: headers and WebView2Loader.dll),
#             restored with the machine's dotnet
#   pwsh/     PowerShell 7 (NuGet's .NET tool "PowerShell"), which parses the smoke scripts
#             for a real Windows machine and runs their own logic here (suite 55-windows)
# GoogleTest is built from Debian's /usr/src/googletest by the CMake build itself.
# Safe to run again: whatever is already there is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
deps=$(realpath -m "${1:-build-win/_deps}")
mkdir -p "$deps"

# Debian's brotli source package: the decoder goes into the programs, the encoder into the tests.
if [ ! -f "$deps/brotli/c/include/brotli/decode.h" ]; then
  echo "windows-deps: fetching Debian's brotli source package"
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$deps/src"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
  apt_opts=(-q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
            -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update >/dev/null
  (cd "$deps/src" && apt-get "${apt_opts[@]}" source brotli >/dev/null)
  rm -rf "$deps/brotli"
  mv "$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'brotli-*' | head -n 1)" "$deps/brotli"
  rm -rf "$deps/src" "$apt_dir"
fi

if ! compgen -G "$deps/nuget/microsoft.web.webview2/*/build/native/include/WebView2.h" >/dev/null; then
  echo "windows-deps: restoring the WebView2 SDK from NuGet"
  command -v dotnet >/dev/null || { echo "windows-deps: dotnet is needed to restore the WebView2 SDK" >&2; exit 1; }
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  framework="net$(dotnet --version | cut -d. -f1).0"
  work="$deps/nuget-restore"
  mkdir -p "$work"
  cp "$root/packaging/windows/webview2-sdk.csproj" "$work/"
  dotnet restore "$work/webview2-sdk.csproj" -p:TargetFramework="$framework" --packages "$deps/nuget" >/dev/null
  rm -rf "$work"
fi

if [ ! -x "$deps/pwsh/pwsh" ]; then
  echo "windows-deps: installing PowerShell from NuGet"
  command -v dotnet >/dev/null || { echo "windows-deps: dotnet is needed to install PowerShell" >&2; exit 1; }
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  dotnet tool install PowerShell --version 7.6.9 --tool-path "$deps/pwsh" >/dev/null
fi
