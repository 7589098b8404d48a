#!/usr/bin/env bash
# Runs the real program under Xvfb, as a player would meet it: the first frame,
# the screen-size check, the window position from the command line, and the
# restart behind "Neues Spiel". Usage: app_tests.sh PATH-TO-duplora [SCREENSHOT.png]
set -u
exe=$(readlink -f "$1")
screenshot_out=${2:-}
[[ -n "$screenshot_out" ]] && screenshot_out=$(readlink -f "$screenshot_out")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/expect.sh
source "$here/../support/expect.sh"
# shellcheck source=tests/support/waits.sh
source "$here/../support/waits.sh"

# Runs "$@" inside an Xvfb server with a screen of $1 x $2 pixels.
under_x() {
  local w=$1 h=$2
  shift 2
  bash "$here/../support/with-xvfb" --screen "${w}x${h}" "$@"
}

# Inside X: the id of the first window whose name matches.
window_named() { timeout "$patience" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1; }

position_of() { xdotool getwindowgeometry "$1" | sed -n 's/ *Position: \([-0-9]*\),\([-0-9]*\).*/\1 \2/p'; }

if [[ "${INSIDE_X:-}" == 1 ]]; then
  shift 2
  case "$1" in
  screen) # expected: starts | refuses
    shift
    QT_LOGGING_RULES="${QT_LOGGING_RULES:+$QT_LOGGING_RULES;}$trace_rules" "$exe" 2>"$work/stderr" &
    pid=$!
    if [[ "$1" == starts ]]; then
      win=$(window_named '^Zendavo Duplora$')
      [[ -n "$win" ]] && echo "window" || echo "no window"
      xdotool search --name '^Fehler$' >/dev/null 2>&1 && echo "box" || echo "no box"
      kill "$pid"; wait "$pid" 2>/dev/null
    else
      wait_for_lines "$work/stderr" 'frame of "Fehler" placed at ' 1 "$pid"
      box=$(window_named '^Fehler$')
      [[ -n "$box" ]] && echo "box" || echo "no box"
      grep -o 'error box:.*' "$work/stderr"
      xdotool windowfocus --sync "$box" key Return 2>/dev/null
      timeout "$patience" tail --pid="$pid" -f /dev/null
      wait "$pid"; echo "exit $?"
    fi
    ;;
  position)
    shift
    QT_LOGGING_RULES=$trace_rules "$exe" "$@" 2>"$work/stderr" &
    pid=$!
    wait_for_lines "$work/stderr" ' placed at ' 1 "$pid"
    win=$(window_named '^Zendavo Duplora$')
    echo "$(position_of "$win")"
    grep -c 'argument' "$work/stderr"
    kill "$pid"; wait "$pid" 2>/dev/null
    ;;
  restart)
    dir="$work/mit Leerzeichen"
    mkdir -p "$dir"
    cp "$exe" "$dir/duplora"
    # The new copy writes its trace to the same file: it inherits stderr.
    QT_LOGGING_RULES=$trace_rules "$dir/duplora" 100 200 2>"$work/trace" &
    old=$!
    wait_for_lines "$work/trace" ' placed at ' 1 "$old"
    win=$(window_named '^Zendavo Duplora$')
    xdotool mousemove --window "$win" 20 12 click 1
    timeout "$patience" tail --pid="$old" -f /dev/null
    wait "$old"; echo "old exit $?"
    wait_for_lines "$work/trace" ' placed at ' 2
    new=$(pgrep -f "^$dir/duplora" | grep -v "^$old\$" | head -n 1)
    tr '\0' ' ' <"/proc/$new/cmdline" | sed "s|^$dir/|DIR/|"; echo
    win=$(window_named '^Zendavo Duplora$')
    echo "$(position_of "$win")"
    kill "$new"
    ;;
  frame)
    QT_LOGGING_RULES=$trace_rules "$exe" 2>"$work/trace" &
    pid=$!
    wait_for_lines "$work/trace" 'first frame' 1 "$pid" && wait_for_lines "$work/trace" ' placed at ' 1 "$pid"
    win=$(window_named '^Zendavo Duplora$')
    xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p'
    read -r x y < <(position_of "$win")
    import -window root "$work/shot.png"
    [[ -n "$screenshot_out" ]] && import -window "$win" "$screenshot_out"
    pixel() { convert "$work/shot.png" -format "%[fx:int(255*p{$(( x + $1 )),$(( y + $2 ))}.r)],%[fx:int(255*p{$(( x + $1 )),$(( y + $2 ))}.g)],%[fx:int(255*p{$(( x + $1 )),$(( y + $2 ))}.b)]" info:; echo; }
    pixel 300 12   # header
    pixel 0 80     # left frame of cell 1
    pixel 101 80   # right frame of cell 1
    pixel 51 83    # card back of cell 1, at (50, 50) of the picture
    pixel 875 600  # card back of cell 54, at (50, 50) of the picture
    kill "$pid"
    ;;
  esac
  exit 0
fi

# Runs one case: the script calls itself inside its own X server.
run_case() { local w=$1 h=$2; shift 2; INSIDE_X=1 under_x "$w" "$h" bash "$0" "$exe" "$screenshot_out" "$@"; }

# --- The first frame: window size, header, frames and card backs.
back=$(convert "$here/../../assets/cards.png" -format "%[fx:int(255*p{50,50}.r)],%[fx:int(255*p{50,50}.g)],%[fx:int(255*p{50,50}.b)]" info:)
mapfile -t lines < <(run_case 1280 1024 frame)
expect "frame: window size" "${lines[0]:-}" "926x650"
expect "frame: header colour" "${lines[1]:-}" "184,185,231"
expect "frame: cell frame, left" "${lines[2]:-}" "44,71,115"
expect "frame: cell frame, right" "${lines[3]:-}" "44,71,115"
expect "frame: card back, cell 1" "${lines[4]:-}" "$back"
expect "frame: card back, cell 54" "${lines[5]:-}" "$back"

# --- The screen check.
refusal="error box: Fehler | Um Vel-Duplora zu spielen benötigst du eine Mindestauflösung von 1024 x 768 Pixel."
for size in 1023x768 1024x767 1280x720 768x1024; do
  mapfile -t lines < <(QT_LOGGING_RULES="duplora.dialogs.info=true" run_case "${size%x*}" "${size#*x}" screen refuses)
  expect "screen $size: box" "${lines[0]:-}" "box"
  expect "screen $size: text" "${lines[1]:-}" "$refusal"
  expect "screen $size: exit code" "${lines[2]:-}" "exit 0"
done
mapfile -t lines < <(run_case 1024 768 screen starts)
expect "screen 1024x768: window" "${lines[0]:-}" "window"
expect "screen 1024x768: no box" "${lines[1]:-}" "no box"

# --- The window position from the command line (screen 1280 x 1024: centred is 177 187).
while IFS='|' read -r name args position complaints; do
  # shellcheck disable=SC2086
  mapfile -t lines < <(run_case 1280 1024 position $args)
  expect "position $name" "${lines[0]:-}" "$position"
  expect "position $name: complaints on stderr" "${lines[1]:-}" "$complaints"
done <<'CASES'
none||177 187|0
one argument|100|177 187|0
two|100 200|100 200|0
third ignored|100 200 300|100 200|0
negative left|-8 120|-8 120|0
top-left corner|0 0|0 0|0
left not a number|abc 50|177 50|1
left out of range|99999999999 50|177 50|1
both not numbers|1.5 x|177 187|2
CASES

# --- "Neues Spiel": a new copy at the same place, from a folder with blanks.
mapfile -t lines < <(run_case 1280 1024 restart)
expect "restart: old copy ends" "${lines[0]:-}" "old exit 0"
expect "restart: new copy's command line" "${lines[1]:-}" "DIR/duplora 100 200 "
expect "restart: new copy's place" "${lines[2]:-}" "100 200"

summary
