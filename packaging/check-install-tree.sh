#!/usr/bin/env bash
# What `cmake --install` puts under a prefix: exactly the files of
# installed-files.txt, icons of the size their folder names, a manual that
# reads like its source, and a menu entry, metainfo and icons that desktops
# accept together; and for the score service (its own component, installed
# with DESTDIR because its settings go to /etc) exactly installed-files-scores.txt.
# Usage: check-install-tree.sh BUILD-DIR
set -euo pipefail
build=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
passed=0 failed=0

# shellcheck source=packaging/checks.sh
source "$(dirname "$(readlink -f "$0")")/checks.sh"

cmake --install "$build" --prefix "$prefix" --component game >/dev/null

(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$work/files"
LC_ALL=C sort "$here/installed-files.txt" >"$work/wanted"
check "installed files are exactly installed-files.txt" diff "$work/wanted" "$work/files"

check "the program is executable" test -x "$prefix/bin/duplora"

for size in 16 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/duplora.png
  check "icon ${size}x${size} has that size" \
    bash -c '[[ $(identify -format "%wx%h" "$1") == "$2" ]]' _ "$icon" "${size}x${size}"
done

check "the manual unpacks to its source" cmp <(gzip -dc "$prefix/share/man/man6/duplora.6.gz") "$here/duplora.6"

desktop=$prefix/share/applications/de.zendavo.Duplora.desktop
check "the menu entry runs the installed program" \
  bash -c '[[ -x "$2/bin/$(sed -n "s/^Exec=\([^ ]*\).*/\1/p" "$1")" ]]' _ "$desktop" "$prefix"
check "the menu entry's icon is installed" \
  bash -c '[[ -f "$2/share/icons/hicolor/48x48/apps/$(sed -n "s/^Icon=//p" "$1").png" ]]' _ "$desktop" "$prefix"
# Checks metainfo, menu entry and icons as one: the launchable's desktop file
# and the icon must be found in the tree.
check "appstreamcli accepts the installed tree" appstreamcli validate-tree --no-net --strict "$work"

scores=$work/scores
DESTDIR=$scores cmake --install "$build" --prefix /usr --component scores >/dev/null
(cd "$scores" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$work/scores-files"
LC_ALL=C sort "$here/installed-files-scores.txt" >"$work/scores-wanted"
check "the score service's files are exactly installed-files-scores.txt" diff "$work/scores-wanted" "$work/scores-files"
check "the service is executable" test -x "$scores/usr/sbin/duplora-scores"
check "its manual unpacks to its source" cmp <(gzip -dc "$scores/usr/share/man/man8/duplora-scores.8.gz") "$here/duplora-scores.8"
check "the unit starts the installed program" grep -q "^ExecStart=/usr/sbin/duplora-scores " \
  "$scores/usr/lib/systemd/system/duplora-scores.service"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
