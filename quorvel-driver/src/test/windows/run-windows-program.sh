#!/usr/bin/env bash
# Runs a Windows program under wine within a time limit and passes its exit
# code on. A program that has not ended by then, hung at work or at its exit,
# is stopped and fails with a message that says so.
#
#   run-windows-program.sh [--heap-checks] <seconds> <wine> <program.exe> [arguments...]
#
# --heap-checks: wine's heap checks are on (freed blocks are filled with a
# pattern and every pointer given back to the heap is checked), and the run
# fails when they report anything, at error level (an invalid block, a
# pointer that is no block) or at warning level. Code that runs on freed
# memory and frees what it reads there is then caught in every run, not only
# in the runs in which the freed block has been reused meanwhile.
set -uo pipefail

heap_checks=0
if [ "${1:-}" = "--heap-checks" ]; then
  heap_checks=1
  shift
fi
limit=$1
wine=$2
program=$3
shift 3
name="$(basename "$program") $*"

rc=0
if [ "$heap_checks" -eq 1 ]; then
  errors=$(mktemp)
  trap 'rm -f "$errors"' EXIT
  WINEDEBUG=-all,err+heap,warn+heap timeout -k 10 "$limit" "$wine" "$program" "$@" 2>"$errors" || rc=$?
  cat "$errors" >&2
else
  timeout -k 10 "$limit" "$wine" "$program" "$@" || rc=$?
fi
# 124: stopped at the limit; 137: killed when it did not stop.
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "$name: still running after $limit s (hung), stopped" >&2
fi
# wine's lines read "<thread>:err:heap:..." and "<thread>:warn:heap:...".
if [ "$heap_checks" -eq 1 ] && grep -q -E ':(err|warn):heap:' "$errors"; then
  echo "$name: wine's heap checks found memory misused (the heap lines above)" >&2
  [ "$rc" -ne 0 ] || rc=1
fi
exit "$rc"
