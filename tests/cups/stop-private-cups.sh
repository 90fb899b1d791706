#!/bin/sh
# Stops the scheduler that start-private-cups.sh started and removes its
# folder. Takes the root folder as argument, else $PRIVATE_CUPS_ROOT.
ROOT=${1:-${PRIVATE_CUPS_ROOT:-}}
[ -n "$ROOT" ] && [ -f "$ROOT/env" ] || exit 0
PID=$(sed -n "s/^export PRIVATE_CUPS_PID='\(.*\)'$/\1/p" "$ROOT/env")
if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
  kill "$PID"
  for _ in $(seq 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$PID" 2>/dev/null || true
fi
rm -rf "$ROOT"
