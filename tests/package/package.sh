#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian packages, as a packager would try them: both built the
# distribution's way from a copy of the tree, then lintian (pedantic) and
# hardening-check. The game: the AppStream metadata and the desktop entry
# validated, the package installed, `floksi --version` run from /usr/games
# and the desktop entry started. The hall: its programs side by side, its
# unit checked by systemd-analyze, the package installed, the hall started
# from /usr/bin with the package's settings file and asked for its health.
# Each package purged with nothing left behind. Not as root, the packages go
# into a throwaway root (dpkg -x) instead of the machine. Skipped (77) where
# the tools are missing and cannot be installed. With OUT-DIR, the .debs
# are left there for hall_service.sh.
# Usage: package.sh SOURCE-DIR [OUT-DIR]
set -u
src=$(cd "$1" && pwd)
out=${2:-}
work=$(mktemp -d)
hall_pid=""
trap '[ -n "$hall_pid" ] && kill "$hall_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail=0
say() { echo "package: $*"; fail=1; }
# No .debs of an earlier run for hall_service.sh to take for this one's.
if [ -n "$out" ]; then mkdir -p "$out" && rm -f "$out"/*.deb; fi

# What `make package` needs, from its line in the Makefile (`make test`
# installs it, as root).
packages=$(sed -n 's/^PACKAGE_PACKAGES := //p' "$src/Makefile")
[ -n "$packages" ] || { say "no PACKAGE_PACKAGES line in the Makefile"; exit 1; }
for tool in dpkg-buildpackage dh lintian hardening-check appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null 2>&1 || { echo "package: skipped: no $tool (packages $packages)"; exit 77; }
done
# What the build needs beyond the tools (build-essential, the Build-Depends):
# named at once instead of deep in dpkg-buildpackage's log.
(cd "$src" && dpkg-checkbuilddeps) || { say "the package's build dependencies are not all installed"; exit 1; }

"$src/tools/copy-tree" "$src" "$work/floksi"
(cd "$work/floksi" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log"
  say "dpkg-buildpackage failed"
  exit 1
}
deb=$(ls "$work"/floksi_*_*.deb)
hall_deb=$(ls "$work"/floksi-hall_*_*.deb) || { say "no floksi-hall package was built"; exit 1; }
[ -n "$out" ] && cp "$deb" "$hall_deb" "$out/"

# lintian keeps a scratch file in the temporary folder, and leaves it there.
TMPDIR=$work lintian --pedantic --display-info "$deb" "$hall_deb" >"$work/lintian.txt" 2>&1
if grep -E "^(E|W):" "$work/lintian.txt"; then say "lintian reports errors or warnings"; fi

dpkg -x "$deb" "$work/root"
# PIE, stack protector, FORTIFY, read-only relocations, immediate binding.
# Not control flow integrity: Debian 12's own start files carry no CET
# marks, so no program linked there has them, hello world included.
hardening-check --nocfprotection "$work/root/usr/games/floksi" >"$work/hardening.txt" 2>&1 ||
  { cat "$work/hardening.txt"; say "hardening-check fails"; }
# floksi-send, which does the hall's requests: where the game was built to
# run it from, never from the PATH.
send=/usr/libexec/floksi/floksi-send
[ -x "$work/root$send" ] || say "no $send in the game's package"
hardening-check --nocfprotection "$work/root$send" >"$work/hardening.txt" 2>&1 ||
  { cat "$work/hardening.txt"; say "hardening-check fails on floksi-send"; }
grep -q "$send" "$work/root/usr/games/floksi" || say "the game does not run floksi-send from $send"
for m in "$work"/root/usr/share/metainfo/*.metainfo.xml; do
  appstreamcli validate --pedantic --no-net "$m" >"$work/appstream.txt" 2>&1 ||
    { cat "$work/appstream.txt"; say "appstreamcli validate fails on $(basename "$m")"; }
  grep -qE "^(E|W|I|P):" "$work/appstream.txt" && { cat "$work/appstream.txt"; say "appstreamcli has remarks"; }
done
[ -e "$work"/root/usr/share/metainfo/*.metainfo.xml ] || say "no AppStream metadata in the package"
desktop-file-validate "$work/root/usr/share/applications/floksi.desktop" || say "the desktop entry is not valid"
[ -s "$work/root/usr/share/icons/hicolor/scalable/apps/floksi.svg" ] || say "no scalable icon"
[ -s "$work/root/usr/share/doc/floksi/copyright" ] || say "no copyright file"
[ -s "$work/root/usr/share/man/man6/floksi.6.gz" ] || say "no man page in section 6"

if [ "$(id -u)" = 0 ] && ! dpkg-query -W floksi >/dev/null 2>&1; then
  dpkg -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$' >"$work/files.txt"
  apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; say "the package does not install"; }
  [ "$(/usr/games/floksi --version 2>&1)" = "floksi 0.1" ] || say "/usr/games/floksi --version: $(/usr/games/floksi --version 2>&1)"
  # Started as the desktop menu starts it (its Exec line, PATH as a login's),
  # in SDL's dummy window: Enter ends the title, the key byte 137 quits; it plays
  # in the user's data directory.
  exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/floksi.desktop)
  mkdir -p "$work/home"
  out=$(cd / && env -i HOME="$work/home" PATH=/usr/local/bin:/usr/bin:/bin:/usr/games \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy FLOKSI_KEYS_AT_START="13 137" FLOKSI_MESSAGE_BOX=0 \
    timeout 20 sh -c "$exec_line" 2>"$work/desktop.err")
  [ "$out" = "Program terminate normally." ] ||
    say "the desktop entry's \"$exec_line\" did not play and quit: \"$out\" $(cat "$work/desktop.err")"
  [ -d "$work/home/.local/share/floksi" ] || say "the desktop entry did not play in ~/.local/share/floksi"
  dpkg --purge floksi >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; say "the package does not purge"; }
  while IFS= read -r f; do [ -e "$f" ] && say "left behind after the purge: $f"; done <"$work/files.txt"
else
  [ "$("$work/root/usr/games/floksi" --version 2>&1)" = "floksi 0.1" ] ||
    say "floksi --version from the package: $("$work/root/usr/games/floksi" --version 2>&1)"
fi

# ---- the hall ----
dpkg -x "$hall_deb" "$work/hall"
libexec=/usr/libexec/floksi-hall
for program in floksi-hall floksi-hall-verify; do
  hardening-check --nocfprotection "$work/hall$libexec/$program" >"$work/hardening.txt" 2>&1 ||
    { cat "$work/hardening.txt"; say "hardening-check fails on $program"; }
done
# Each package holds only its own programs.
[ -e "$work/root$libexec" ] && say "the game's package holds the hall's programs"
[ -e "$work/hall/usr/games" ] && say "the hall's package holds the game"
# The server runs the worker from beside itself: the command on the PATH
# must be a link to it, not a copy.
[ "$(readlink -f "$work/hall/usr/bin/floksi-hall")" = "$work/hall$libexec/floksi-hall" ] ||
  say "/usr/bin/floksi-hall is not a link to $libexec/floksi-hall"
[ -s "$work/hall/usr/share/man/man1/floksi-hall.1.gz" ] || say "no man page of floksi-hall"
[ -s "$work/hall/usr/share/doc/floksi-hall/examples/nginx-floksi-hall.conf" ] || say "no example of a reverse proxy"
dpkg-deb --ctrl-tarfile "$hall_deb" | tar -xOf - ./conffiles 2>/dev/null | grep -qx /etc/floksi-hall/hall.conf ||
  say "/etc/floksi-hall/hall.conf is no conffile"
# It may hold the moderator's token: never readable by all, even before the
# postinst gives it its group.
conf_mode=$(dpkg-deb -c "$hall_deb" | awk '$6 == "./etc/floksi-hall/hall.conf" {print $1}')
[ "$conf_mode" = "-rw-r-----" ] || say "/etc/floksi-hall/hall.conf is packed as \"$conf_mode\", not -rw-r-----"
# The page is looked for where a package would put it, never in the tree
# that built it.
grep -q /usr/share/floksi-hall/page "$work/hall$libexec/floksi-hall" || say "the hall does not look for its page in /usr/share/floksi-hall/page"
grep -q "$work/floksi" "$work/hall$libexec/floksi-hall" && say "the hall names the tree it was built in"
# floksi-hall in the package purged from the machine: these are what its
# maintainer scripts make beside the package's own files.
hall_leftovers="/etc/floksi-hall /etc/systemd/system/multi-user.target.wants/floksi-hall.service
/var/lib/systemd/deb-systemd-helper-enabled/floksi-hall.service.dsh-also
/var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/floksi-hall.service"

# The installed hall, started as the package would start it (its settings
# file) on a free port and a throwaway database: it answers its health and,
# without a page installed, /play/ with a 404 rather than failing.
hall_answers() {
  hall=$1
  : >"$work/hall.out"
  "$hall" --settings="$2" --db="sqlite:$work/hall.db" --listen=127.0.0.1:0 --workers=1 \
    >"$work/hall.out" 2>"$work/hall.err" &
  hall_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's|^floksi-hall: listening on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$work/hall.out")
    [ -n "$port" ] && break
    kill -0 "$hall_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    say "$hall did not start: $(cat "$work/hall.err")"
  elif ! command -v python3 >/dev/null 2>&1; then
    echo "package: no python3: the hall's answers are not checked"
  else
    python3 - "$port" <<'PY' || say "$hall answered wrong"
import json, sys, urllib.error, urllib.request
base = "http://127.0.0.1:%s" % sys.argv[1]
with urllib.request.urlopen(base + "/api/health", timeout=10) as r:
    assert json.load(r)["ok"] is True
try:
    urllib.request.urlopen(base + "/play/", timeout=10)
    raise SystemExit("/play/ answered without a page")
except urllib.error.HTTPError as e:
    assert e.code == 404, e.code
PY
  fi
  kill -TERM "$hall_pid" 2>/dev/null
  status=0
  wait "$hall_pid" || status=$?
  hall_pid=""
  [ "$status" = 0 ] || say "$hall did not end cleanly on SIGTERM (exit $status): $(cat "$work/hall.err")"
}

if [ "$(id -u)" = 0 ] && ! dpkg-query -W floksi-hall >/dev/null 2>&1; then
  dpkg -c "$hall_deb" | awk '{print substr($6, 2)}' | grep -v '/$' >"$work/hall-files.txt"
  apt-get install -y -qq "$hall_deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; say "floksi-hall does not install"; }
  [ "$(floksi-hall --version 2>&1)" = "floksi-hall 0.1" ] || say "floksi-hall --version: $(floksi-hall --version 2>&1)"
  conf_owner=$(stat -c '%a %U:%G' /etc/floksi-hall/hall.conf 2>&1)
  [ "$conf_owner" = "640 root:floksi-hall" ] || say "/etc/floksi-hall/hall.conf installed as $conf_owner, not 640 root:floksi-hall"
  if command -v systemd-analyze >/dev/null 2>&1; then
    systemd-analyze verify /lib/systemd/system/floksi-hall.service /lib/systemd/system/floksi-hall-backup.service \
      /lib/systemd/system/floksi-hall-backup.timer >"$work/verify.txt" 2>&1 ||
      { cat "$work/verify.txt"; say "systemd-analyze verify fails on the units"; }
  else
    echo "package: no systemd-analyze: the unit is not verified"
  fi
  # The daily backup is the operator's to turn on.
  [ ! -e /etc/systemd/system/timers.target.wants/floksi-hall-backup.timer ] ||
    say "floksi-hall-backup.timer is enabled at its installation"
  hall_answers /usr/bin/floksi-hall /etc/floksi-hall/hall.conf
  dpkg --purge floksi-hall >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; say "floksi-hall does not purge"; }
  while IFS= read -r f; do [ -e "$f" ] && say "left behind after the purge: $f"; done <"$work/hall-files.txt"
  for f in $hall_leftovers; do [ -e "$f" ] || [ -L "$f" ] && say "left behind after the purge: $f"; done
else
  hall_answers "$work/hall/usr/bin/floksi-hall" "$work/hall/etc/floksi-hall/hall.conf"
fi

[ "$fail" = 0 ] && echo "package: all good ($(basename "$deb"), $(basename "$hall_deb"))"
exit "$fail"
