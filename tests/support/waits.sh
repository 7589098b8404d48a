# Sourced by the shell tests that run the real program: they wait for a state
# the program reports (its trace on stderr, a window), never for a time.
# patience bounds each wait against a hang only, so a busy machine or a
# sanitizer build makes a run slower, not red; DUPLORA_TEST_PATIENCE overrides it.
patience=${DUPLORA_TEST_PATIENCE:-120}

# The logging categories whose lines the waits below look for: the first
# complete frame and the place of each window's frame once it stands.
trace_rules="duplora.startup.info=true;duplora.placement.info=true"

# Waits until FILE holds at least COUNT lines matching the extended regular
# expression PATTERN; says so on stderr, with what the file holds, and fails
# when the time is up, or at once when the process PID (if given) has ended.
wait_for_lines() { # file pattern count [pid]
  local deadline=$((SECONDS + patience)) found why="the time is up"
  while ((SECONDS < deadline)); do
    found=$(grep -cE "$2" "$1" 2>/dev/null) || true
    ((${found:-0} >= $3)) && return 0
    if [[ -n "${4:-}" ]] && ! kill -0 "$4" 2>/dev/null; then
      why="process $4 has ended"
      break
    fi
    sleep 0.05
  done
  echo "gave up waiting for $3 line(s) matching '$2' in $1 ($why); it holds:" >&2
  tail -n 40 "$1" >&2
  return 1
}
