#!/usr/bin/env bash
# Runs the score post's tests that need a name server which never answers
# (ScorePostWithSilentNameServer.*, or the Winsock post's under Wine) with that name server as the only resolver
# of the test process: a mount namespace of its own in which /etc/resolv.conf
# names 127.0.0.77, and a network namespace of its own, so that port 53 there
# is nobody else's. The resolver would wait 30 s twice for an answer.
# Needs root (as CI runs), or unprivileged user namespaces; exit 77 (skipped)
# when neither is there.
# Usage: silent-name-server.sh PATH-TO-TESTS [GTEST-FILTER]
# (the filter defaults to ScorePostWithSilentNameServer.*)
set -euo pipefail
tests=$(readlink -f "$1")
filter=${2:-ScorePostWithSilentNameServer.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'nameserver 127.0.0.77\noptions timeout:30 attempts:2\n' >"$work/resolv.conf"

namespaces=(--mount --net)
[[ $(id -u) -eq 0 ]] || namespaces+=(--map-root-user)
if ! unshare "${namespaces[@]}" true 2>/dev/null; then
  echo "silent-name-server.sh: cannot make a mount and network namespace here (needs root or user namespaces)"
  exit 77
fi
unshare "${namespaces[@]}" -- bash -c '
  set -e
  ip link set lo up
  mount --bind "$1" /etc/resolv.conf
  DUPLORA_TEST_SILENT_NAME_SERVER=127.0.0.77 exec "$2" --gtest_filter="$3"
' _ "$work/resolv.conf" "$tests" "$filter"
