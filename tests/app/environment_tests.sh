#!/usr/bin/env bash
# What the real program takes from its environment and what it hands on: the
# check secret reaches the restarted copy and nothing else (not the browser of
# the web-site link, not /proc/PID/environ); the settings files and their order;
# a start without a display; a Wayland session runs on X11 all the same.
# Usage: environment_tests.sh PATH-TO-duplora
set -u
original_exe=$(readlink -f "$1")
# shellcheck source=tests/app/game_copy.sh
source "$(dirname "$0")/game_copy.sh"
[[ "${INSIDE_X:-}" == 1 ]] || unset QT_QPA_PLATFORM DUPLORA_WEBSITE_ADDRESS DUPLORA_SCORE_BASE_ADDRESS DUPLORA_SCORE_CHECK_SECRET
# No settings files of this machine or user: each case writes its own.
export XDG_CONFIG_HOME="$work/user" XDG_CONFIG_DIRS="$work/system"
secret='Geh3im§x9Q'

# A browser that only writes down its address and environment.
[[ "${INSIDE_X:-}" == 1 ]] || mkdir -p "$work/bin" "$work/browser"
[[ "${INSIDE_X:-}" == 1 ]] || cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
{ echo "address \$*"; env; } >"$work/browser/run.\$\$.tmp" && mv "$work/browser/run.\$\$.tmp" "$work/browser/run.\$\$"
SCRIPT
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

if [[ "${INSIDE_X:-}" == 1 ]]; then
  shift
  # Clicks the web-site link of process $1 and prints what the browser was given.
  open_web_site() {
    local before after
    before=$(ls "$work/browser" | wc -l)
    xdotool mousemove --window "$(window_of "$1")" 830 12 click 1
    for _ in $(seq 200); do
      after=$(ls "$work/browser" | wc -l)
      [[ $after -gt $before ]] && break
      sleep 0.05
    done
    cat "$(ls -t "$work"/browser/run.* | head -n 1)"
  }
  shows_secret() { # file: "yes" when it holds the secret's name or value
    grep -aq -e DUPLORA_SCORE_CHECK_SECRET -e "$secret" "$1" && echo yes || echo no
  }

  case "$1" in
  secret)
    DUPLORA_SCORE_BASE_ADDRESS=http://127.0.0.1/ DUPLORA_SCORE_CHECK_SECRET="$secret" "$exe" 2>"$work/stderr" &
    pid=$!
    window_of "$pid" >/dev/null
    echo "environ: $(shows_secret "/proc/$pid/environ")"
    open_web_site "$pid" >"$work/first-browser"
    echo "browser: $(shows_secret "$work/first-browser")"
    xdotool mousemove --window "$(window_of "$pid")" 20 12 click 1
    timeout 20 tail --pid="$pid" -f /dev/null
    for _ in $(seq 200); do
      new=$(pgrep -n -f "^$exe( |\$)")
      [[ -n "$new" && "$new" != "$pid" ]] && break
      sleep 0.05
    done
    window_of "$new" >/dev/null
    echo "restarted environ: $(shows_secret "/proc/$new/environ")"
    open_web_site "$new" >"$work/second-browser"
    echo "restarted browser: $(shows_secret "$work/second-browser")"
    kill "$new"
    # Both copies share this stderr: neither found the secret missing.
    echo "problems: $(grep -c . "$work/stderr")"
    ;;
  web-site) # the address the browser is asked to open
    "$exe" 2>"$work/stderr" &
    pid=$!
    open_web_site "$pid" | head -n 1
    kill "$pid"
    sed -n 's/^duplora: //p' "$work/stderr"
    ;;
  wayland-session) # a Wayland session with X11 beside it (XWayland)
    XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-duplora-test "$exe" 2>"$work/stderr" &
    pid=$!
    [[ -n "$(window_of "$pid")" ]] && echo "X11 window" || echo "no X11 window"
    kill "$pid"
    grep -ci wayland "$work/stderr"
    ;;
  esac
  exit 0
fi

run_case() { WORK=$work INSIDE_X=1 bash "$(dirname "$0")/../support/with-xvfb" --screen 1280x1024 bash "$0" "$exe" "$@"; }

# --- The secret: only the restarted copy gets it.
mapfile -t lines < <(run_case secret)
expect "secret: /proc/PID/environ" "${lines[0]:-}" "environ: no"
expect "secret: the browser's environment" "${lines[1]:-}" "browser: no"
expect "secret: the restarted copy's /proc/PID/environ" "${lines[2]:-}" "restarted environ: no"
expect "secret: the restarted copy's browser" "${lines[3]:-}" "restarted browser: no"
expect "secret: both copies had it (no problem lines)" "${lines[4]:-}" "problems: 0"

# --- The settings files: environment > user's file > system's file > build default.
mkdir -p "$work/user/duplora" "$work/system/duplora"
printf '%s\n' '# for every player' 'DUPLORA_WEBSITE_ADDRESS=system.example' 'DUPLORA_SCORE_CHECK_SECRET=zu kurz' \
  'DUPLORA_SCORE_BASE_ADDRESS=http://127.0.0.1/' >"$work/system/duplora/duplora.conf"
mapfile -t lines < <(run_case web-site)
expect "system file: web site" "${lines[0]:-}" "address http://system.example"
expect "system file: a bad value is named with its file" "${lines[1]:-}" \
  "DUPLORA_SCORE_CHECK_SECRET in $work/system/duplora/duplora.conf is invalid: it must be exactly 10 characters long; scores cannot be sent"
expect "system file: nothing else refused" "${#lines[@]}" "2"
printf 'DUPLORA_WEBSITE_ADDRESS=user.example\r\nDUPLORA_SCORE_CHECK_SECRET=%s\r\n' "$secret" >"$work/user/duplora/duplora.conf"
mapfile -t lines < <(run_case web-site)
expect "user file over system file: web site" "${lines[0]:-}" "address http://user.example"
expect "user file over system file: the secret" "${#lines[@]}" "1"
mapfile -t lines < <(DUPLORA_WEBSITE_ADDRESS=env.example run_case web-site)
expect "environment over the files: web site" "${lines[0]:-}" "address http://env.example"

# --- No display: one line on stderr and exit code 1, no abort and no core.
rm -rf "$work/user" "$work/system"
for display in unset "$work/no-x-server:0"; do
  if [[ "$display" == unset ]]; then
    env -u DISPLAY DUPLORA_SCORE_BASE_ADDRESS=http://127.0.0.1/ DUPLORA_SCORE_CHECK_SECRET="$secret" \
      "$exe" 2>"$work/stderr" >/dev/null
  else
    DISPLAY="$display" DUPLORA_SCORE_BASE_ADDRESS=http://127.0.0.1/ DUPLORA_SCORE_CHECK_SECRET="$secret" \
      "$exe" 2>"$work/stderr" >/dev/null
  fi
  expect "display $display: exit code" "$?" "1"
  expect "display $display: lines on stderr" "$(grep -c . "$work/stderr")" "1"
  expect "display $display: the line" "$(grep -c -e '^duplora: no display: DISPLAY is not set' \
    -e "^duplora: cannot open the display \"$display\"" "$work/stderr")" "1"
done

# --- A Wayland session: the game takes X11 (XWayland) all the same.
mapfile -t lines < <(run_case wayland-session)
expect "Wayland session: window" "${lines[0]:-}" "X11 window"
expect "Wayland session: no Wayland platform tried" "${lines[1]:-}" "0"

summary
