#!/usr/bin/env bash
# The real program under Xvfb with command lines no shell would type: the
# longest single argument Linux passes (128 KiB), 1 MiB of arguments in all,
# control characters and bytes that are no UTF-8. The window must open where
# the good arguments say, each bad one must give exactly one warning line, and
# stderr must hold none of the arguments' bytes.
# Usage: command_line.sh PATH-TO-duplora
set -euo pipefail
exe=$(readlink -f "$1")
if [[ "${INSIDE_X:-}" != 1 ]]; then
  exec bash "$(dirname "$(readlink -f "$0")")/../support/with-xvfb" env INSIDE_X=1 bash "$0" "$exe"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/waits.sh
source "$(dirname "$(readlink -f "$0")")/../support/waits.sh"

failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# Starts the program with the arguments, and checks where its window opens and
# what it wrote to stderr. Centred on this screen is 177 187.
check() { # name, expected "x y", expected complaints, arguments...
  local name=$1 position=$2 complaints=$3
  shift 3
  QT_LOGGING_RULES=duplora.placement.info=true "$exe" "$@" 2>"$work/stderr" &
  local pid=$!
  local win=
  # The window stands where it stays once the program has placed its frame.
  wait_for_lines "$work/stderr" ' placed at ' 1 "$pid" \
    && win=$(timeout "$patience" xdotool search --sync --onlyvisible --name '^Zendavo Duplora$' 2>/dev/null | head -n 1)
  if [[ -z "$win" ]]; then
    fail "$name: no window"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return
  fi
  local got
  got=$(xdotool getwindowgeometry "$win" | sed -n 's/ *Position: \([-0-9]*\),\([-0-9]*\).*/\1 \2/p')
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  [[ "$got" == "$position" ]] || fail "$name: window at '$got', expected '$position'"
  local seen
  seen=$(grep -c 'command-line argument' "$work/stderr" || true)
  [[ "$seen" == "$complaints" ]] || fail "$name: $seen complaints, expected $complaints"
  # No argument's bytes: no escape, no bell, no long run of the filler, no invalid UTF-8.
  if grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$work/stderr" || grep -qE '9{50}|x{50}' "$work/stderr" \
    || ! iconv -f UTF-8 -t UTF-8 "$work/stderr" >/dev/null 2>&1; then
    fail "$name: stderr repeats an argument"
  fi
  if awk 'length($0) > 300 { found = 1 } END { exit !found }' "$work/stderr"; then
    fail "$name: a stderr line is longer than 300 characters"
  fi
  echo "ok: $name"
}

longest=$(printf '9%.0s' $(seq 131071))   # 128 KiB less the terminating NUL
filler=$(printf 'x%.0s' $(seq 131071))
check "left of 128 KiB" "177 200" 1 "$longest" 200
check "eight more arguments of 128 KiB, ignored" "100 200" 0 100 200 \
  "$filler" "$filler" "$filler" "$filler" "$filler" "$filler" "$filler" "$filler"
check "escape sequence and bell" "177 187" 2 $'\e[2J\e[31m5' $'\a12'
check "line break and carriage return" "177 187" 2 $'12\n34' $'56\r'
check "bytes that are no UTF-8" "177 200" 1 $'\xff\xfe1' 200

[[ $failed -eq 0 ]]
