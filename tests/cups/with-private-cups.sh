#!/bin/sh
# Runs a command with a private CUPS scheduler (see start-private-cups.sh)
# and stops the scheduler afterwards, also when the command fails or the run
# is interrupted.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
ENV_LINES=$(PRIVATE_CUPS_WATCH=$$ "$HERE/start-private-cups.sh")
eval "$ENV_LINES"
trap '"$HERE/stop-private-cups.sh" "$PRIVATE_CUPS_ROOT"' EXIT
trap 'exit 130' INT TERM HUP
# libcups also reads the user's lpoptions and client.conf and LPDEST/PRINTER:
# none of the caller's may change which queue is the default here.
unset LPDEST PRINTER
HOME=$PRIVATE_CUPS_ROOT/home
mkdir -p "$HOME"
export HOME
set +e
"$@"
rc=$?
exit $rc
