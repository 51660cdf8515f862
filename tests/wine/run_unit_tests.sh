#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts a unit test program under wine: run_unit_tests.sh <server log>
# <wine command> <program> <arguments>. Where it ends with another status
# than 0, it says which, and what the wine server and wine's own programs
# have said so far: a wine that ends before the program has printed a
# line, as one does where the server drops it, otherwise shows nothing.
log="$1"
shift
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "wine ended with status $status" >&2
  if [ -s "$log" ]; then
    echo "The wine server and wine's own programs said:" >&2
    cat "$log" >&2
  fi
fi
exit "$status"
