#!/usr/bin/env bash
# Runs the scripted whole games (valgrind_game) under valgrind's memcheck:
# any invalid read or write, use of uninitialised memory, bad free, or a
# definite leak fails the run. Usage: valgrind_game.sh PATH-TO-valgrind_game
set -euo pipefail
exe=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

status=0
valgrind --tool=memcheck --error-exitcode=1 --errors-for-leak-kinds=definite \
  --leak-check=full --show-leak-kinds=definite --num-callers=40 \
  --suppressions="$here/valgrind.supp" --log-file="$work/memcheck.log" \
  "$exe" || status=$?
grep -E 'ERROR SUMMARY|definitely lost' "$work/memcheck.log" || true
if [[ $status -ne 0 ]]; then
  cat "$work/memcheck.log"
  echo "valgrind_game.sh: memcheck found errors (exit $status)" >&2
fi
exit "$status"
