#!/usr/bin/env bash
# The native host's tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer,
# without the window targets (no GTK in the way of the sanitizers). Any sanitizer report
# fails the test that triggered it.
source "$(dirname "$0")/../lib/report.sh"
cd "$(dirname "$0")/../.."
dir=build-asan
log=$(mktemp)
trap 'discard "$log"' EXIT
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# No -Werror here: GCC 12 gives false -Wrestrict/-Wstringop warnings on std::string code once
# the sanitizers' instrumentation is optimised (GCC bug 105329); the main build keeps -Werror.
if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRIN_SANITIZE=ON -DOVRIN_BUILD_GTK=OFF \
         -DOVRIN_WERROR=OFF -DOVRIN_PROFILE="${OVRIN_PROFILE:-demo}" >/dev/null &&
       cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "20-cpp-asan: sanitizer build failed"
  report 20-cpp-asan 0 1
  exit 1
fi
ctest --test-dir "$dir" --timeout 300 --output-on-failure -j "$jobs" 2>&1 | tee "$log"
report_ctest 20-cpp-asan "$log"
