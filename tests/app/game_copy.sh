# Sourced by the tests that run the real program in X servers of their own and
# call themselves inside each (INSIDE_X=1): the work folder, a copy of the game,
# expect() and summary(). Needs original_exe; sets work and exe.
#
# The copy is the test's own: a restarted copy is found by its path, which the
# programs of tests running beside this one do not share. The inner runs use the
# outer run's folder and copy (WORK).
if [[ "${INSIDE_X:-}" == 1 ]]; then
  work=$WORK exe=$original_exe
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  mkdir "$work/game"
  cp "$original_exe" "$work/game/duplora"
  exe=$work/game/duplora
fi
# shellcheck source=tests/support/expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/expect.sh"
# shellcheck source=tests/support/waits.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/waits.sh"

# Inside X: the visible window of a process.
window_of() { timeout "$patience" xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n 1; }
