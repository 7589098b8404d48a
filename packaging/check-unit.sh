#!/usr/bin/env bash
# The score service's systemd unit as systemd itself judges it, offline (no
# systemd needs to run): `systemd-analyze security` must rate its sandbox "OK"
# or better (an exposure of at most 4.9 of 10), and with --verify,
# `systemd-analyze verify` must find nothing wrong (that needs the program and
# its manual installed where the unit names them: the package check).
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
for setting in DynamicUser=yes StateDirectory=duplora-scores ProtectSystem=strict NoNewPrivileges=yes PrivateTmp=yes \
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" SystemCallFilter=@system-service \
    "LoadCredential=secret:/etc/duplora-scores/secret" EnvironmentFile=/etc/default/duplora-scores; do
  check "the unit sets $setting" grep -qxF "$setting" "$unit"
done
if [[ ${2:-} == --verify ]]; then
  check "systemd-analyze verify finds nothing wrong" bash -c '! systemd-analyze verify "$1" 2>&1 | grep .' _ "$unit"
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
