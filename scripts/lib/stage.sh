# Quiet build stages for `make run`: one short line per stage on the terminal, everything the
# stage prints in a log file, and on failure the end of that log and its path.

# stage NUMBER LABEL LOGFILE COMMAND...
# Prints "[NUMBER] LABEL … done (Ns)" and returns the command's status.
stage() {
  local number=$1 label=$2 log=$3 started status
  shift 3
  mkdir -p "$(dirname "$log")"
  printf '[%s] %s … ' "$number" "$label"
  started=$(date +%s)
  # Standard input stays the terminal's, so a password prompt (sudo apt-get) still reaches the user.
  "$@" >"$log" 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    printf 'done (%ss)\n' "$(( $(date +%s) - started ))"
    return 0
  fi
  printf 'FAILED (exit %s)\n' "$status"
  echo "---- last lines of $log:"
  tail -n 20 "$log" | sed 's/^/  /'
  echo "---- the full log: $log"
  return "$status"
}
