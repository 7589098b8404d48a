# check NAME COMMAND...: runs the command, counts it, and shows its output when it fails.
# The caller sets $work, passed=0 and failed=0.
check() {
  local name=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    sed 's/^/    /' "$work/out"
  fi
}
