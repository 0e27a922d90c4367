#!/usr/bin/env bash
# The DLL contains no thread-local object with a destructor: such a destructor
# is registered through __cxa_thread_atexit (or mingw's
# __mingw_cxa_thread_atexit), which the DLL's symbol table then lists.
#
#   check-no-thread-local-destructors.sh <nm> <quorvel-driver.dll>
#
# The absence of a name says something only when the table is read: a
# stripped DLL, or an nm that lists nothing, would pass for clean. So the
# code of Zerv_new, which every build of the DLL defines, must be listed too.
set -uo pipefail

nm=$1
library=$2

if ! symbols=$("$nm" "$library"); then
  echo "$nm $library has failed" >&2
  exit 2
fi
if ! grep -q -E '^[0-9a-fA-F]+ T Zerv_new$' <<< "$symbols"; then
  echo "$library: its symbol table does not list the code of Zerv_new (stripped, or unreadable by $nm)" >&2
  exit 2
fi
if grep -w -e __cxa_thread_atexit -e __mingw_cxa_thread_atexit <<< "$symbols"; then
  echo "$library registers thread-local destructors (the symbols above)" >&2
  exit 1
fi
exit 0
