#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package, as a packager would try it: built the distribution's
# way from a copy of the tree, then lintian (pedantic) and hardening-check,
# the AppStream metadata and the desktop entry validated, the package
# installed, `floksi --version` run from /usr/games, and the package purged
# with nothing left behind. Not as root, the package goes into a throwaway
# root (dpkg -x) instead of the machine. Skipped (77) where the tools are
# missing and cannot be installed.
# Usage: package.sh SOURCE-DIR
set -u
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
say() { echo "package: $*"; fail=1; }

# What `make package` installs, from its line in the Makefile.
packages=$(sed -n 's/^PACKAGE_PACKAGES := //p' "$src/Makefile")
[ -n "$packages" ] || { say "no PACKAGE_PACKAGES line in the Makefile"; exit 1; }
if [ "$(id -u)" = 0 ]; then
  "$src/tools/need-packages" $packages || exit 1
fi
for tool in dpkg-buildpackage dh lintian hardening-check appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null 2>&1 || { echo "package: skipped: no $tool"; exit 77; }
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

lintian --pedantic --display-info "$deb" >"$work/lintian.txt" 2>&1
if grep -E "^(E|W):" "$work/lintian.txt"; then say "lintian reports errors or warnings"; fi

dpkg -x "$deb" "$work/root"
# PIE, stack protector, FORTIFY, read-only relocations, immediate binding.
# Not control flow integrity: Debian 12's own start files carry no CET
# marks, so no program linked there has them, hello world included.
hardening-check --nocfprotection "$work/root/usr/games/floksi" >"$work/hardening.txt" 2>&1 ||
  { cat "$work/hardening.txt"; say "hardening-check fails"; }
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

[ "$fail" = 0 ] && echo "package: all good ($(basename "$deb"))"
exit "$fail"
