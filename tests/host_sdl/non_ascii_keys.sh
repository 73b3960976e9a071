#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Keys whose names are not ASCII (Cyrillic letters, ä), pressed and let go in
# the real window, as on a Russian desktop: the game takes them (the
# Cyrillic "Й" quits the menu with the farewell) and nothing overruns memory
# on the way (this runs the sanitizer build). The same under a UTF-8 locale
# and under none at all (a minimal system has none).
# Usage: non_ascii_keys.sh PATH/TO/floksi   (under an Xvfb of its own)
test_name="non-ASCII keys"
. "$(dirname "$0")/test_setup.sh"
. "$here/own_display.sh"
unset LC_ALL LC_CTYPE LANGUAGE

for locale in C.UTF-8 none; do
  if [ "$locale" = none ]; then unset LANG; else export LANG="$locale"; fi
  "$floksi" quiet >out.txt 2>err.txt &
  pid=$!
  window=$(floksi_window)
  [ -n "$window" ] || say "$locale: no window came (stderr: $(cat err.txt))"
  xdotool windowfocus --sync "$window"
  for key in Cyrillic_a adiaeresis Cyrillic_ze; do
    xdotool key "$key"
    sleep 0.3
  done
  floksi_quit_on_shorti "$pid" || kill "$pid" 2>/dev/null
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || say "$locale: exit code $code, wanted 0 from the key Й (stderr: $(head -c 2000 err.txt))"
  [ "$(cat out.txt)" = "Program terminate normally." ] || say "$locale: stdout was \"$(cat out.txt)\""
  grep -q "AddressSanitizer" err.txt && say "$locale: the sanitizer reported: $(grep -m1 ERROR err.txt)"
done

[ "$fail" = 0 ] && echo "non-ASCII keys: all good"
exit "$fail"
