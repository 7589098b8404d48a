#!/usr/bin/env bash
# The score service's systemd unit as systemd itself judges it, offline (no
# systemd needs to run): `systemd-analyze security` must rate its sandbox "OK"
# or better (an exposure of at most 4.9 of 10), and with --verify,
# `systemd-analyze verify` must find nothing wrong (that needs the program and
# its manual installed where the unit names them: the package check).
# The backup's unit (duplora-scores-backup.service) is held to the same
# rating, with its timer verified beside it.
# Usage: check-unit.sh UNIT-FILE [--verify]
set -euo pipefail
unit=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# shellcheck source=packaging/checks.sh
source "$(dirname "$(readlink -f "$0")")/checks.sh"

cd "$work"
rated_ok() {
  systemd-analyze security --offline=yes --threshold=49 "$unit" >"$work/security" 2>&1 || { cat "$work/security"; return 1; }
  grep -E "Overall exposure level for .*: [0-9.]+ (OK|SAFE)" "$work/security"
}
check "systemd-analyze security rates the unit OK or better" rated_ok
grep "Overall exposure level" "$work/security" || true
settings=(DynamicUser=yes StateDirectory=duplora-scores ProtectSystem=strict NoNewPrivileges=yes PrivateTmp=yes
  SystemCallFilter=@system-service EnvironmentFile=/etc/default/duplora-scores)
case $(basename "$unit") in
  duplora-scores.service)
    settings+=("RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" "LoadCredential=secret:/etc/duplora-scores/secret") ;;
  duplora-scores-backup.service)
    # The service's own dynamic user, so that the state folder stays the service's.
    settings+=(User=duplora-scores RestrictAddressFamilies=AF_UNIX PrivateNetwork=yes) ;;
esac
for setting in "${settings[@]}"; do
  check "the unit sets $setting" grep -qxF "$setting" "$unit"
done
if [[ ${2:-} == --verify ]]; then
  # A timer beside the unit is judged with it.
  timer=${unit%.service}.timer
  [[ -e $timer ]] || timer=
  check "systemd-analyze verify finds nothing wrong" \
    bash -c '! systemd-analyze verify "$@" 2>&1 | grep .' _ "$unit" ${timer:+"$timer"}
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
