#!/usr/bin/env bash
# The Debian package as a player meets it: its file list, its control fields,
# whether its Depends bring every library, plugin and font the game loads,
# and then a real install, the installed game's window under Xvfb, and the
# removal. Needs root (apt-get); leaves the machine with the packages it had.
# Usage: check-package.sh [PATH-TO-duplora_*.deb]   (default: build-pkg/)
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
if [[ $# -ge 1 ]]; then
  deb=$(readlink -f "$1")
else
  debs=("$here"/../build-pkg/duplora_*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "check-package: want exactly one build-pkg/duplora_*.deb" >&2; exit 2; }
  deb=$(readlink -f "${debs[0]}")
fi
[[ $(id -u) -eq 0 ]] || { echo "check-package: installs the package, so it must run as root" >&2; exit 2; }

work=$(mktemp -d)
installed_here=0
cleanup() {
  if [[ $installed_here -eq 1 ]]; then
    remove_package >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
passed=0 failed=0

# shellcheck source=packaging/checks.sh
source "$(dirname "$(readlink -f "$0")")/checks.sh"

# Names under which dpkg may know a file: /lib and /usr/lib are one folder
# (merged /usr), but dpkg knows each file under one of the two names only.
names_of() {
  local real
  real=$(readlink -f "$1")
  printf '%s\n' "$1" "$real" "${1#/usr}" "/usr$1" "${real#/usr}" "/usr$real"
}

field() { dpkg-deb -f "$deb" "$1"; }

# --- The file list: exactly the installed tree under /usr, owned by root.
dpkg-deb -c "$deb" >"$work/listing"
awk '$1 !~ /^d/ { print $6 }' "$work/listing" | LC_ALL=C sort >"$work/files"
sed 's|^|./usr/|' "$here/installed-files.txt" | LC_ALL=C sort >"$work/wanted"
check "files are exactly /usr/ + installed-files.txt" diff "$work/wanted" "$work/files"
check "every entry belongs to root:root" bash -c '! awk "\$2 != \"root/root\"" "$1" | grep .' _ "$work/listing"
check "the program is executable by everyone" grep -E '^-rwxr-xr-x .* \./usr/bin/duplora$' "$work/listing"

dpkg-deb -x "$deb" "$work/root"
check "the program carries no search path for libraries" \
  bash -c '! readelf -d "$1" | grep -E "RPATH|RUNPATH"' _ "$work/root/usr/bin/duplora"
check "the program holds no path of the build tree" \
  bash -c '! grep -F -q "$2" "$1"' _ "$work/root/usr/bin/duplora" "$(readlink -f "$here/..")/build"

# --- Control fields.
check "Package is duplora" test "$(field Package)" = duplora
check "Section is games" test "$(field Section)" = games
check "Maintainer has a name and an address" bash -c '[[ $1 =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]]' _ "$(field Maintainer)"
check "Description has a summary and a body" bash -c '[[ $(wc -l <<<"$1") -ge 3 ]]' _ "$(field Description)"
depends=$(field Depends)
echo "Depends: $depends"
while read -r package why; do
  check "Depends names $package ($why)" grep -qE "(^|, )$package( |,|$)" <<<"$depends"
done <<'WANTED'
fonts-dejavu-extra the header and dialog font, DejaVu Sans Condensed
fonts-liberation the protocol font, Liberation Mono
libqt6gui6 Qt's GUI library and its X11 platform plugin
libqt6widgets6 the windows
libjpeg62-turbo the pictures
libcurl4 the score request
WANTED

# apt-get installs Recommends, and theirs, by default: they must bring nothing
# that Depends do not (xdg-utils alone brought some 46 packages of Perl and X
# tools; the web-site link works without it, see CMakeLists.txt).
simulated_installs() { apt-get -s -q install "$@" "$deb" 2>/dev/null | awk '$1 == "Inst" { print $2 }' | LC_ALL=C sort; }
recommends_bring_nothing_more() {
  simulated_installs --no-install-recommends >"$work/without-recommends"
  simulated_installs >"$work/with-recommends"
  grep -qx duplora "$work/with-recommends" && diff "$work/without-recommends" "$work/with-recommends"
}
check "Recommends bring no package beyond Depends" recommends_bring_nothing_more

# Everything a fresh system needs must follow from Depends: the libraries the
# program and Qt's X11 plugin load, and the font files behind the two names.
# (A font that only some alternative of fontconfig's would bring does not count.)
/usr/bin/python3 "$here/dependency-closure.py" "$depends" >"$work/closure"
needed_files() {
  local xcb_plugin
  xcb_plugin=$(dpkg-query -L libqt6gui6 | grep '/platforms/libqxcb\.so$')
  echo "$xcb_plugin"
  for elf in "$work/root/usr/bin/duplora" "$xcb_plugin"; do
    ldd "$elf" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
  done
  fc-match -f '%{file}\n' 'DejaVu Sans Condensed'
  fc-match -f '%{file}\n' 'Liberation Mono'
}
needed_files | sort -u >"$work/needed"
# One query for all names: each dpkg-query call reads the whole database.
declare -A owner=()
while read -r file; do names_of "$file"; done <"$work/needed" | sort -u >"$work/names"
while read -r line; do
  package=${line%%: *}
  owner[${line#*: }]=${package%%:*}
done < <(xargs dpkg-query -S <"$work/names" 2>/dev/null | grep -v ', ' || true)
missing=()
while read -r file; do
  package=
  while read -r name; do
    package=${owner[$name]:-}
    [[ -n $package ]] && break
  done < <(names_of "$file")
  if [[ -z $package ]]; then
    missing+=("$file (no package)")
  elif ! grep -qx "$package" "$work/closure"; then
    missing+=("$file ($package)")
  fi
done <"$work/needed"
check "Depends bring every library, plugin and font the game loads" \
  bash -c 'for m in "$@"; do echo "not brought in: $m"; done; [[ $# -eq 0 ]]' _ "${missing[@]}"

# --- A real install, the installed game, and the removal.
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -o DPkg::Lock::Timeout=300) # wait while another apt or dpkg runs
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^ii/ && $2 != "duplora" { print $2 }' | LC_ALL=C sort
}
came_with=()
remove_package() {
  "${apt[@]}" remove duplora
  [[ ${#came_with[@]} -eq 0 ]] || "${apt[@]}" purge "${came_with[@]}"
}
install_package() {
  installed_packages >"$work/packages-before"
  "${apt[@]}" install --no-install-recommends "$deb" || return 1
  # apt held the dpkg lock throughout, so what is new came with the package.
  mapfile -t came_with < <(installed_packages | LC_ALL=C comm -13 "$work/packages-before" -)
}

installed_here=1
# Without Recommends: the game must start with what Depends bring alone, and
# the check needs no download when those are there already.
check "apt-get installs the package" install_package
check "the program is at /usr/bin/duplora" test -x /usr/bin/duplora
check "the menu entry is valid where it is installed" desktop-file-validate /usr/share/applications/de.zendavo.Duplora.desktop
check "man finds the manual in section 6" bash -c '[[ $(man -w 6 duplora) == /usr/share/man/man6/duplora.6.gz ]]'

# Inside X: the installed program, started the way a menu starts it, opens its window.
window_appears() {
  env PATH=/usr/bin:/bin bash "$here/../tests/support/with-xvfb" \
    bash -c '
      cd /
      duplora 2>"$1" &
      pid=$!
      win=$(timeout 20 xdotool search --sync --onlyvisible --name "^Zendavo Duplora$" | head -n 1)
      kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      [[ -n "$win" ]] || { echo "no window; the program said:"; cat "$1"; exit 1; }
    ' _ "$work/stderr"
}
check "the installed program opens its window under Xvfb" window_appears

check "apt-get removes the package and what came with it" remove_package
installed_here=0
check "nothing of the package is left" bash -c '! dpkg-query -W -f="\${db:Status-Abbrev}" duplora 2>/dev/null | grep -q "^ii" && [[ ! -e /usr/bin/duplora ]]'

echo "Package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB, installed $(field Installed-Size) KiB"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
