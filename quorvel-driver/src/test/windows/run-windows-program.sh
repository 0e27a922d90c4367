#!/usr/bin/env bash
# Runs a Windows program under wine within a time limit and passes its exit
# code on. A program that has not ended by then, hung at work or at its exit,
# is stopped and fails with a message that says so.
#
#   run-windows-program.sh <seconds> <wine> <program.exe> [arguments...]
set -uo pipefail

limit=$1
wine=$2
program=$3
shift 3

rc=0
timeout -k 10 "$limit" "$wine" "$program" "$@" || rc=$?
# 124: stopped at the limit; 137: killed when it did not stop.
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "$(basename "$program") $*: still running after $limit s (hung), stopped" >&2
fi
exit "$rc"
