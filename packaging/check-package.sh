#!/usr/bin/env bash
# The Debian packages as a player and an operator meet them. The game: its file
# list, its control fields, whether its Depends bring every library, plugin and
# font the game loads, and then a real install, the installed game's window
# under Xvfb, and the removal. The score service: its file list and control
# fields, a real install, its systemd unit judged by systemd-analyze, the
# service started as its unit would start it, then removal and purge.
# Needs root (apt-get); leaves the machine with the packages it had.
# Usage: check-package.sh [PATH-TO-duplora_*.deb [PATH-TO-duplora-scores_*.deb]]   (default: build-pkg/)
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
if [[ $# -ge 1 ]]; then
  deb=$(readlink -f "$1")
else
  debs=("$here"/../build-pkg/duplora_*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "check-package: want exactly one build-pkg/duplora_*.deb" >&2; exit 2; }
  deb=$(readlink -f "${debs[0]}")
fi
if [[ $# -ge 2 ]]; then
  scores_deb=$(readlink -f "$2")
else
  debs=("$(dirname "$deb")"/duplora-scores_*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "check-package: want exactly one duplora-scores_*.deb beside $deb" >&2; exit 2; }
  scores_deb=$(readlink -f "${debs[0]}")
fi
[[ $(id -u) -eq 0 ]] || { echo "check-package: installs the package, so it must run as root" >&2; exit 2; }

work=$(mktemp -d)
installed_here=0
scores_installed_here=0
service_pid=
made_state_folder=0
cleanup() {
  if [[ -n $service_pid ]]; then
    kill -KILL "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [[ $installed_here -eq 1 ]]; then
    remove_package >/dev/null 2>&1 || true
  fi
  if [[ $scores_installed_here -eq 1 ]]; then
    purge_scores_package >/dev/null 2>&1 || true
  fi
  if [[ $made_state_folder -eq 1 ]]; then
    rm -rf /var/lib/duplora-scores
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

# Debian's usual hardening, read from the ELF file: a position-independent
# executable, relocations bound at start and read-only after it (full RELRO),
# the stack protector's and the fortified calls' checks linked in.
hardened() {
  # Each listing is read whole before it is searched: grep -q would close the
  # pipe early, and readelf's SIGPIPE fail the pipeline under pipefail.
  local program=$1 header dynamic segments symbols
  header=$(readelf -h "$program")
  dynamic=$(readelf -d -W "$program")
  segments=$(readelf -l -W "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  grep -Eq 'Type: +DYN' <<<"$header" || { echo "$program: not position-independent"; return 1; }
  grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic" || { echo "$program: no PIE flag"; return 1; }
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || { echo "$program: relocations not bound at start"; return 1; }
  grep -q GNU_RELRO <<<"$segments" || { echo "$program: no RELRO segment"; return 1; }
  grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$program: no stack protector"; return 1; }
  grep -Eq '__[a-z_]+_chk(@|$| )' <<<"$symbols" || { echo "$program: no fortified call"; return 1; }
}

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
check "the program is built hardened (PIE, full RELRO, stack protector, fortified calls)" \
  hardened "$work/root/usr/bin/duplora"
check "the program holds no path of the build tree" \
  bash -c '! grep -F -q "$2" "$1"' _ "$work/root/usr/bin/duplora" "$(readlink -f "$here/..")/build"

# --- Control fields.
check "Package is duplora" test "$(field Package)" = duplora
check "Section is games" test "$(field Section)" = games
check "Maintainer has a name and an address" bash -c '[[ $1 =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]]' _ "$(field Maintainer)"
check "Description has a summary and a body" bash -c '[[ $(wc -l <<<"$1") -ge 3 ]]' _ "$(field Description)"
check "Description's summary is the game's, once" \
  bash -c '[[ $(head -n1 <<<"$1") == "memory card game: find all the pairs" && $(grep -c "find all the pairs" <<<"$1") -eq 1 ]]' \
  _ "$(field Description)"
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
"$here/dependency-closure.py" "$depends" >"$work/closure"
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

# --- The score service's package.
scores_field() { dpkg-deb -f "$scores_deb" "$1"; }
dpkg-deb -c "$scores_deb" >"$work/scores-listing"
awk '$1 !~ /^d/ { print $6 }' "$work/scores-listing" | LC_ALL=C sort >"$work/scores-files"
sed 's|^|./|' "$here/installed-files-scores.txt" | LC_ALL=C sort >"$work/scores-wanted"
check "duplora-scores: files are exactly installed-files-scores.txt" diff "$work/scores-wanted" "$work/scores-files"
check "duplora-scores: every entry belongs to root:root" bash -c '! awk "\$2 != \"root/root\"" "$1" | grep .' _ "$work/scores-listing"
check "duplora-scores: the program is executable by everyone" \
  grep -E '^-rwxr-xr-x .* \./usr/sbin/duplora-scores$' "$work/scores-listing"
dpkg-deb -x "$scores_deb" "$work/scores-root"
check "duplora-scores: no search path for libraries" \
  bash -c '! readelf -d "$1" | grep -E "RPATH|RUNPATH"' _ "$work/scores-root/usr/sbin/duplora-scores"
check "duplora-scores: built hardened (PIE, full RELRO, stack protector, fortified calls)" \
  hardened "$work/scores-root/usr/sbin/duplora-scores"
check "duplora-scores: Package" test "$(scores_field Package)" = duplora-scores
check "duplora-scores: Section is net" test "$(scores_field Section)" = net
check "duplora-scores: Description has a summary and a body" \
  bash -c '[[ $(wc -l <<<"$1") -ge 3 ]]' _ "$(scores_field Description)"
check "duplora-scores: Description is its own, not the game's" \
  bash -c '[[ $(head -n1 <<<"$1") == "score service of the Duplora memory game" && $1 != *"find all the pairs"* ]]' \
  _ "$(scores_field Description)"
scores_depends=$(scores_field Depends)
echo "duplora-scores Depends: $scores_depends"
for package in libpq5 libsqlite3-0 libstdc++6; do
  check "duplora-scores: Depends names $package" grep -qE "(^|, )${package//+/\\+}( |,|$)" <<<"$scores_depends"
done
dpkg-deb -e "$scores_deb" "$work/scores-control"
check "duplora-scores: its settings are a conffile" grep -qx /etc/default/duplora-scores "$work/scores-control/conffiles"

scores_came_with=()
install_scores_package() {
  installed_packages >"$work/packages-before"
  "${apt[@]}" install --no-install-recommends "$scores_deb" || return 1
  mapfile -t scores_came_with < <(installed_packages | grep -vx duplora-scores | LC_ALL=C comm -13 "$work/packages-before" -)
}
purge_scores_package() {
  "${apt[@]}" purge duplora-scores
  [[ ${#scores_came_with[@]} -eq 0 ]] || "${apt[@]}" purge "${scores_came_with[@]}"
}
scores_installed_here=1
check "duplora-scores: apt-get installs the package" install_scores_package
check "duplora-scores: the program is at /usr/sbin/duplora-scores" test -x /usr/sbin/duplora-scores
check "duplora-scores: man finds the manual in section 8" \
  bash -c '[[ $(man -w 8 duplora-scores) == /usr/share/man/man8/duplora-scores.8.gz ]]'
check "duplora-scores: the install made a secret of 10 characters that root alone may read" \
  bash -c '[[ $(stat -c %a:%U /etc/duplora-scores/secret) == 600:root && $(wc -c </etc/duplora-scores/secret) -eq 10 ]]'
unit=/usr/lib/systemd/system/duplora-scores.service
check "duplora-scores: systemd-analyze verifies the unit and rates it OK or better" \
  bash "$here/check-unit.sh" "$unit" --verify
check "duplora-scores: systemd-analyze verifies the backup's unit and timer and rates the unit OK or better" \
  bash "$here/check-unit.sh" /usr/lib/systemd/system/duplora-scores-backup.service --verify
check "duplora-scores: the backup's timer is not enabled by the install" \
  bash -c '[[ ! -e /etc/systemd/system/timers.target.wants/duplora-scores-backup.timer ]]'

# No systemd runs here, so the service is started as its unit would start it:
# a user of its own (as DynamicUser= makes one: an unused uid, no groups, no
# new privileges), the unit's EnvironmentFile= and WorkingDirectory=, umask
# 077, the secret as a credential that only this user can read, and its
# ExecStart= line with %d for the credentials folder. Only the listen port
# differs: any free one, never a fixed port.
uid=61234
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
credentials=$work/credentials
start_as_the_unit_would() {
  # The credentials folder lies in this script's work folder: the service's
  # user may pass through that (not read it) to reach its own folder.
  chmod 711 "$work"
  mkdir -p "$credentials"
  install -m 400 -o "$uid" -g "$uid" /etc/duplora-scores/secret "$credentials/secret"
  chown "$uid:$uid" "$credentials" && chmod 500 "$credentials"
  if [[ ! -e /var/lib/duplora-scores ]]; then
    made_state_folder=1
    install -d -m 700 -o "$uid" -g "$uid" /var/lib/duplora-scores
  fi
  local environment=() line command
  while IFS= read -r line; do
    [[ $line =~ ^[A-Z_][A-Z0-9_]*= ]] && environment+=("$line")
  done <"$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")"
  command=$(sed -n 's/^ExecStart=//p' "$unit")
  command=${command//%d/$credentials}
  # shellcheck disable=SC2206
  local argv=($command)
  (
    cd "$(sed -n 's|^WorkingDirectory=%S/|/var/lib/|p' "$unit")"
    umask 077
    exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin CREDENTIALS_DIRECTORY="$credentials" "${environment[@]}" \
      DUPLORA_SCORES_LISTEN=127.0.0.1:0 DUPLORA_SCORES_METRICS_LISTEN=127.0.0.1:0 \
      setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs "${argv[@]}"
  ) >"$work/service-out" 2>"$work/service-err" &
  service_pid=$!
  for _ in $(seq 600); do
    grep -q '^listening on ' "$work/service-out" && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/service-err"
  return 1
}
check "duplora-scores: the service starts as its unit would start it" start_as_the_unit_would
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/service-out")
post_a_score() {
  python3 - "$port" <<'PY'
import hashlib, sys, urllib.request
port = sys.argv[1]
secret = open("/etc/duplora-scores/secret", "rb").read()
check = hashlib.md5(b"33-75-" + secret).hexdigest()
body = f"app=ZD%5FDuplora&versuche=33&zeit=75&username=Paket&check={check}&".encode()
request = urllib.request.Request(f"http://127.0.0.1:{port}/vivara.php", body,
                                 {"Content-Type": "application/x-www-form-urlencoded"})
answer = urllib.request.urlopen(request, timeout=30).read().decode("cp1252")
print(answer)
own = f"http://127.0.0.1:{port}/spiel/1"
assert answer == f"Danke, Paket! 33 Versuche in 01:15: Platz 1 von 1. {own}", answer
page = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=30).read().decode()
assert "<td>Paket</td>" in page
assert "<td>Paket</td>" in urllib.request.urlopen(own, timeout=30).read().decode()
PY
}
check "duplora-scores: it takes a score signed with the installed secret and lists it" post_a_score
# The package's defaults serve /metrics apart, on loopback (here on any free port).
metrics_port=$(sed -n 's/^metrics listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/service-out")
metrics_apart() {
  python3 - "$port" "$metrics_port" <<'PY'
import sys, urllib.error, urllib.request
port, metrics_port = sys.argv[1:]
text = urllib.request.urlopen(f"http://127.0.0.1:{metrics_port}/metrics", timeout=30).read().decode()
assert "duplora_scores_posts_accepted_total 1\n" in text, text[:500]
assert urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=30).status == 200
try:
    urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=30)
    raise AssertionError("/metrics answered at the pages' address")
except urllib.error.HTTPError as error:
    assert error.code == 404, error.code
PY
}
check "duplora-scores: /metrics is served apart, at the metrics address alone" metrics_apart
check "duplora-scores: its scores are in its state folder, its own and no one else's" \
  bash -c '[[ $(stat -c %a:%u /var/lib/duplora-scores/scores.sqlite) == 600:$1 ]]' _ "$uid"
stop_service() {
  kill -TERM "$service_pid"
  local code=0
  wait "$service_pid" || code=$?
  service_pid=
  [[ $code -eq 0 ]] || { echo "exit code $code"; cat "$work/service-err"; return 1; }
}
check "duplora-scores: SIGTERM stops it with exit code 0" stop_service
check "duplora-scores: its log holds no secret" bash -c '! grep -qF "$(cat /etc/duplora-scores/secret)" "$1"' _ "$work/service-err"

check "duplora-scores: apt-get removes the package and keeps its settings" \
  bash -c '"$@" remove duplora-scores && [[ ! -e /usr/sbin/duplora-scores && -e /etc/default/duplora-scores ]]' _ "${apt[@]}"
check "duplora-scores: purging takes its settings and secret away" \
  bash -c 'purge() { "$@"; }; purge "$@" && [[ ! -e /etc/default/duplora-scores && ! -e /etc/duplora-scores ]]' _ \
  "${apt[@]}" purge duplora-scores
[[ ${#scores_came_with[@]} -eq 0 ]] || "${apt[@]}" purge "${scores_came_with[@]}" >/dev/null
scores_installed_here=0
echo "Package: $(basename "$scores_deb"), $(du -k "$scores_deb" | cut -f1) KiB, installed $(scores_field Installed-Size) KiB"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
