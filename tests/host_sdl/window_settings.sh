#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The host's options, the settings file and the remembered window, in the
# real window: --help and --version need no display; an unknown option is
# refused with 2; the command line wins over the environment, which wins over
# the file; the window comes back as it was left unless a setting says
# otherwise.
# Usage: window_settings.sh PATH/TO/floksi   (under an Xvfb of its own)
test_name="window settings"
. "$(dirname "$0")/test_setup.sh"

# No display is needed to ask.
env -u DISPLAY -u WAYLAND_DISPLAY "$floksi" --help >help.txt 2>&1 ||
  say "--help: exit code $?, wanted 0"
for want in "--scale=N" "--fullscreen" "--window" "--no-mouse" "--keymap=MAP" "--dir=DIR" \
  "FLOKSI_SCALE" "floksi.conf" "cgaflk.hit"; do
  grep -qF -- "$want" help.txt || say "--help does not list $want"
done
[ "$(env -u DISPLAY "$floksi" --version)" = "floksi 0.1" ] || say "--version: $(env -u DISPLAY "$floksi" --version)"
env -u DISPLAY "$floksi" --frobnicate >out.txt 2>err.txt
code=$?
[ "$code" = 2 ] || say "an unknown option: exit code $code, wanted 2"
[ "$(wc -l <err.txt)" = 1 ] && grep -q -- "--frobnicate.*--help" err.txt ||
  say "an unknown option: stderr was: $(cat err.txt)"

. "$here/own_display.sh"
mkdir -p "$work/config/floksi"

# Starts floksi with the arguments given, waits for its window, prints the
# window's width and height, and ends it as the window manager would.
size_of() {
  "$floksi" "$@" quiet >/dev/null 2>>err.txt &
  pid=$!
  window=$(floksi_window)
  sleep 0.3
  [ -n "$resize_to" ] && xdotool windowsize --sync "$window" $resize_to && sleep 0.3
  xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}'
  kill -TERM "$pid"
  wait "$pid"
}
resize_to=

echo "scale = 2" >"$work/config/floksi/floksi.conf"
[ "$(size_of)" = 640x480 ] || say "scale = 2 in the file: not 640x480"
[ "$(FLOKSI_SCALE=3 size_of)" = 960x720 ] || say "FLOKSI_SCALE=3 over the file: not 960x720"
[ "$(FLOKSI_SCALE=3 size_of --scale=1)" = 320x240 ] || say "--scale=1 over FLOKSI_SCALE=3: not 320x240"
echo "fullscreen = 1" >"$work/config/floksi/floksi.conf"
[ "$(size_of)" = 1024x768 ] || say "fullscreen = 1 in the file: not the whole 1024x768 screen"
[ "$(size_of --window --scale=2)" = 640x480 ] || say "--window over the file: not 640x480"
: >"$work/config/floksi/floksi.conf"

# Left at 800x600, the window comes back so; a setting still wins.
rm -rf "$work/state"
resize_to="800 600"
got=$(size_of)
resize_to=
[ "$got" = 800x600 ] || say "the window could not be made 800x600 ($got)"
grep -q "^width = 800" "$work/state/floksi/window" 2>/dev/null ||
  say "the window's size was not kept: $(cat "$work/state/floksi/window" 2>&1)"
[ "$(size_of)" = 800x600 ] || say "the window did not come back at 800x600"
[ "$(size_of --scale=2)" = 640x480 ] || say "--scale=2 did not win over the remembered window"

grep -q "ignored" err.txt && say "a setting was refused: $(cat err.txt)"
[ "$fail" = 0 ] && echo "window settings: all good"
exit "$fail"
