#!/usr/bin/env bash
# The native host's layers (shell/src/platform/README.md): an include runs only downwards, and
# the two toolkit folders never include each other. Prints each include that runs upwards as
# "file:line: #include ..." and exits 1 when there is one.
cd "$(dirname "$0")/../../shell/src" || exit 2
up=0
# check LAYER PATTERN FILES...: FILES must not include a header whose path starts with PATTERN.
check() {
  local layer=$1 pattern=$2
  shift 2
  local found
  found=$(grep -HnE "^\s*#\s*include \"($pattern)" "$@" 2>/dev/null) || return 0
  sed "s|^|$layer includes upwards: |" <<<"$found"
  up=1
}
sources() { find "$@" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) 2>/dev/null; }
above_core='commands/|opener/|platform/|app/'
check primitives "config/|catalogue/|permissions/|serving/|$above_core" $(sources primitives)
check core "$above_core" $(sources config catalogue permissions serving)
check 'platform contracts and common' 'commands/|opener/|platform/gtk/|platform/win/|app/' platform/*.h $(sources platform/common)
check 'commands and opener' 'platform/gtk/|platform/win/|app/' $(sources commands opener)
check gtk 'platform/win/|app/' $(sources platform/gtk)
check win 'platform/gtk/|app/' $(sources platform/win)
exit $up
