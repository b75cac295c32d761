#!/usr/bin/env bash
# Builds the libFuzzer drivers of shell/fuzz (every *_fuzz.cpp) with clang, coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, then runs each one for the
# given number of seconds (default $FUZZ_SECONDS, else 300) over its checked-in seed corpus
# (shell/fuzz/corpus/<name>/, replayed first) and its dictionary (shell/fuzz/<name>.dict).
# New inputs collect in build-fuzz/corpus/<driver>/, crashes in build-fuzz/artifacts/ (the path
# and, for inputs up to 16 KiB, the bytes in Base64 are printed with the failure).
# Prints one line per driver: "fuzz-result <driver> ok|fail <seconds> <runs>".
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-${FUZZ_SECONDS:-300}}"
dir=build-fuzz
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
mkdir -p "$dir/logs" "$dir/artifacts"

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
if ! { CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE= -DOVRIN_BUILD_GTK=OFF \
         -DOVRIN_PROFILE="${OVRIN_PROFILE:-demo}" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
         -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
         -DCMAKE_PROJECT_INCLUDE="$(pwd)/shell/fuzz/project-include.cmake" >"$dir/logs/configure.log" 2>&1; }; then
  tail -n 30 "$dir/logs/configure.log"
  echo "fuzz: configuring $dir failed"
  exit 1
fi

drivers=()
for source in shell/fuzz/*_fuzz.cpp; do drivers+=("$(basename "$source" .cpp)"); done
if ! cmake --build "$dir" -j "$jobs" --target "${drivers[@]}" >"$dir/logs/build.log" 2>&1; then
  grep -E "error|Error" "$dir/logs/build.log" | head -n 30
  echo "fuzz: building the drivers failed"
  exit 1
fi

# Leaks that belong to a library rather than to our code are listed, with the reason, there.
export LSAN_OPTIONS="suppressions=$(pwd)/shell/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

failed=0
for driver in "${drivers[@]}"; do
  name="${driver%_fuzz}"
  seeds="shell/fuzz/corpus/$name"
  work="$dir/corpus/$driver"
  mkdir -p "$work" "$seeds"
  # Every input runs in milliseconds, but libFuzzer's timeout is wall-clock time: on a busy
  # machine 10 s were exceeded by inputs that take 60 ms alone. A real hang still shows up.
  args=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$dir/artifacts/$driver-")
  [ -f "shell/fuzz/$name.dict" ] && args+=(-dict="shell/fuzz/$name.dict")
  log="$dir/logs/$driver.log"
  start=$(date +%s)
  "$dir/fuzz/$driver" "${args[@]}" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  elapsed=$(( $(date +%s) - start ))
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n 1)
  if [ "$rc" -eq 0 ]; then
    echo "fuzz: $driver ran clean for ${elapsed}s (${runs:-?} runs)"
    echo "fuzz-result $driver ok $elapsed ${runs:-0}"
  else
    failed=1
    grep -E "invariant broken|ERROR: |SUMMARY: |Test unit written" "$log" | head -n 10
    # The input itself goes into the output too, so that a finding in a throw-away CI clone
    # can still be reproduced: decode it, run the driver on that one file, and commit the
    # file into the driver's seed corpus together with the fix.
    for unit in $(grep -oE "Test unit written to [^ ]+" "$log" | cut -d' ' -f5); do
      [ -f "$unit" ] && [ "$(stat -c %s "$unit")" -le 16384 ] && echo "fuzz: $unit (base64): $(base64 -w0 "$unit")"
    done
    echo "fuzz: $driver FAILED after ${elapsed}s (log: $log)"
    echo "fuzz-result $driver fail $elapsed ${runs:-0}"
  fi
done
exit "$failed"
