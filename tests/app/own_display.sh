#!/usr/bin/env bash
# Runs a command inside an Xvfb server of its own, on a display number that the
# server picks itself (-displayfd): tests that run side by side never share a
# server, as they can with `xvfb-run -a`, which picks a number before starting.
# Usage: own_display.sh WIDTHxHEIGHT COMMAND [ARGUMENT...]; exits with the command's status.
set -u
size=$1
shift
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
server=$!
read -r -t 30 display <"$fifo"
rm -f "$fifo"
if [[ -z "${display:-}" ]]; then
  echo "own_display: Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
DISPLAY=":$display" XAUTHORITY=/dev/null "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
