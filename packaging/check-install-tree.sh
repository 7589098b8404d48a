#!/usr/bin/env bash
# What `cmake --install` puts under a prefix: exactly the files of
# installed-files.txt, icons of the size their folder names, a manual that
# reads like its source, and a menu entry, metainfo and icons that desktops
# accept together. Usage: check-install-tree.sh BUILD-DIR
set -euo pipefail
build=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
passed=0 failed=0

# shellcheck source=packaging/checks.sh
source "$(dirname "$(readlink -f "$0")")/checks.sh"

cmake --install "$build" --prefix "$prefix" >/dev/null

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

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
