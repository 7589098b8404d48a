#!/usr/bin/env bash
# Where the real program's windows land, measured by their outer frame, under a
# real window manager or none: the position from the command line, restarts at
# the same place, the centred first placement and the centred "Fehler" box.
# Usage: placement_tests.sh PATH-TO-duplora openbox|none
set -u
original_exe=$(readlink -f "$1")
wm=$2
label=$wm
# shellcheck source=tests/app/game_copy.sh
source "$(dirname "$0")/game_copy.sh"
unset QT_QPA_PLATFORM

if [[ "${INSIDE_X:-}" == 1 ]]; then
  shift 2
  if [[ "$wm" == openbox ]]; then
    openbox --sm-disable >/dev/null 2>&1 &
    deadline=$((SECONDS + patience))
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || ((SECONDS > deadline)); do
      sleep 0.05
    done
  fi

  # "left top width height" of a window's outer frame: its client area grown by
  # the frame extents that the window manager announces (none without one).
  frame_of() {
    local x y w h l=0 r=0 t=0 b=0 extents
    read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                                                /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ,)
    [[ -n "$extents" ]] && read -r l r t b <<<"$extents"
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b)) client-top $y"
  }
  export QT_LOGGING_RULES=$trace_rules
  # Clicks "Neues Spiel" of process $1 and prints the new copy's process id.
  restart() {
    local win new
    win=$(window_of "$1")
    xdotool mousemove --window "$win" 20 12 click 1
    timeout "$patience" tail --pid="$1" -f /dev/null
    local deadline=$((SECONDS + patience))
    until new=$(pgrep -n -f "^$exe( |\$)") && [[ "$new" != "$1" ]] || ((SECONDS > deadline)); do
      sleep 0.05
    done
    echo "$new"
  }

  case "$1" in
  restarts) # LEFT TOP COUNT: the frame before and after each restart
    "$exe" "$2" "$3" 2>"$work/trace" &
    pid=$!
    for i in $(seq 0 "$4"); do
      [[ $i -gt 0 ]] && pid=$(restart "$pid")
      # Each copy, restarted ones too, writes its trace to the same file.
      wait_for_lines "$work/trace" ' placed at ' $((i + 1)) "$pid"
      read -r left top _ _ _ client_top < <(frame_of "$(window_of "$pid")")
      echo "$left $top header $([[ $client_top -ge 0 ]] && echo on || echo off) the screen"
    done
    kill "$pid"
    ;;
  centred) # the frame of the window started without arguments, and the screen
    "$exe" 2>"$work/trace" &
    pid=$!
    wait_for_lines "$work/trace" ' placed at ' 1 "$pid"
    read -r left top width height _ < <(frame_of "$(window_of "$pid")")
    read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
    echo "$left $top"
    echo "$(((sw - width) / 2)) $(((sh - height) / 2))"
    kill "$pid"
    ;;
  box) # the "Fehler" box of a screen that is too small, and where centred is
    "$exe" 2>"$work/trace" &
    pid=$!
    wait_for_lines "$work/trace" 'frame of "Fehler" placed at ' 1 "$pid"
    box=$(timeout "$patience" xdotool search --sync --onlyvisible --name '^Fehler$' 2>/dev/null | head -n 1)
    read -r left top width height _ < <(frame_of "$box")
    read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
    echo "$left $top"
    echo "$(((sw - width) / 2)) $(((sh - height) / 2))"
    kill "$pid"
    ;;
  esac
  exit 0
fi

# Runs one case inside an X server of its own ($1 x $2 pixels), with the window manager.
run_case() {
  local w=$1 h=$2
  shift 2
  WORK=$work INSIDE_X=1 bash "$(dirname "$0")/../support/with-xvfb" --screen "${w}x${h}" bash "$0" "$exe" "$wm" "$@"
}

# --- "Neues Spiel" keeps the frame exactly where it was, restart after restart.
mapfile -t lines < <(run_case 1280 1024 restarts 300 100 3)
for i in 0 1 2 3; do
  expect "300 100, restart $i: frame" "${lines[$i]:-}" "300 100 header on the screen"
done

# --- In the top-left corner the header stays on the screen after a restart.
mapfile -t lines < <(run_case 1280 1024 restarts 0 0 1)
expect "0 0: frame" "${lines[0]:-}" "0 0 header on the screen"
expect "0 0, after a restart: frame" "${lines[1]:-}" "0 0 header on the screen"

# --- Past the left edge, as a window dragged there.
mapfile -t lines < <(run_case 1280 1024 restarts -8 120 1)
expect "-8 120, after a restart: frame" "${lines[1]:-}" "-8 120 header on the screen"

# --- No arguments: the frame, not the client area, is centred.
mapfile -t lines < <(run_case 1280 1024 centred)
expect "no arguments: frame centred" "${lines[0]:-}" "${lines[1]:-unknown}"

# --- The "Fehler" box of the screen check is centred by its frame.
mapfile -t lines < <(run_case 1023 768 box)
expect "error box: frame centred" "${lines[0]:-}" "${lines[1]:-unknown}"

summary
