# Sourced by the shell tests: expect() counts a check as passed or failed and
# says what a failed one got; the summary line and the exit status at the end.
# A caller may set $label to name the case in failure lines.
passed=0 failed=0

expect() { # name, got, wanted
  if [[ "$2" == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL${label:+ ($label)}: $1: expected '$3', got '$2'"
  fi
}

# The last command of a test: "N passed, N failed", and success when none failed.
summary() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}
