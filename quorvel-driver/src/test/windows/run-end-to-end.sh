#!/usr/bin/env bash
# End to end under wine: the terminal emulator (the native demo program playing
# a shipped scenario) listens on a free loopback port; the Windows application
# loads quorvel-driver.dll under wine, opens a session against it, pays and
# closes. Passes when the application's checks pass and the emulator played its
# whole scenario.
#
#   run-end-to-end.sh <native demo program> <scenario> <wine> <application.exe>
set -euo pipefail

emulator=$1
scenario=$2
wine=$3
application=$4

# Whether a TCP socket of this host uses the port (in state $2 when given,
# 0A = listening), from the kernel's socket tables: no tool needed, and no
# connection that the emulator would take for the sale system.
port_used() {
  awk -v port="$(printf '%04X' "$1")" -v state="${2:-}" '
    FNR > 1 { n = split($2, local, ":"); if (local[n] == port && (state == "" || $4 == state)) found = 1 }
    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

emulator_pid=""
emulator_log=$(mktemp)
cleanup() {
  if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -f "$emulator_log"
}
trap cleanup EXIT

# A free port below the ephemeral range; another one when the emulator cannot
# take it after all.
port=""
for attempt in 1 2 3 4 5 6 7 8; do
  candidate=$((20000 + RANDOM % 12000))
  port_used "$candidate" && continue
  timeout 120 "$emulator" --peer-port "$candidate" --peer "$scenario" >"$emulator_log" 2>&1 &
  emulator_pid=$!
  for _ in $(seq 200); do
    if port_used "$candidate" 0A; then
      port=$candidate
      break
    fi
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] && break
  echo "emulator did not listen on port $candidate (attempt $attempt):" >&2
  cat "$emulator_log" >&2
  cleanup_pid=$emulator_pid
  emulator_pid=""
  kill "$cleanup_pid" 2>/dev/null || true
  wait "$cleanup_pid" 2>/dev/null || true
done
if [ -z "$port" ]; then
  echo "no port for the emulator" >&2
  exit 1
fi
echo "emulator (pid $emulator_pid) plays $(basename "$scenario") on 127.0.0.1:$port"

application_rc=0
bash "$(dirname "$0")/run-windows-program.sh" 120 "$wine" "$application" "127.0.0.1:$port" || application_rc=$?

emulator_rc=0
if [ "$application_rc" -ne 0 ]; then
  # The scenario cannot end well now: stop waiting for it.
  kill "$emulator_pid" 2>/dev/null || true
fi
wait "$emulator_pid" || emulator_rc=$?
emulator_pid=""
echo "---- emulator output (exit code $emulator_rc)"
cat "$emulator_log"

if [ "$application_rc" -ne 0 ] || [ "$emulator_rc" -ne 0 ]; then
  echo "end to end failed: application exit code $application_rc, emulator exit code $emulator_rc" >&2
  exit 1
fi
echo "end to end passed"
