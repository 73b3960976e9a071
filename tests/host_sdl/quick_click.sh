#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A click whose press and release reach the window together (xdotool sends
# them back to back) is not lost: the right button opens the boss screen, and
# Esc there ends the game with 0 and no farewell line. Were the click lost,
# the Esc would only open the boss screen and the game would go on.
# Usage: quick_click.sh PATH/TO/floksi   (under an Xvfb of its own)
test_name="quick click"
. "$(dirname "$0")/test_setup.sh"
. "$here/own_display.sh"

for round in 1 2 3; do
  "$floksi" --scale=2 quiet >out.txt 2>err.txt &
  pid=$!
  window=$(floksi_window)
  # The menu up and reading the mouse, even on a slow or busy machine.
  sleep 1.5
  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 320 240 click 3
  sleep 0.5
  xdotool key Escape
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    say "round $round: the click was lost (the game still runs)"
    kill "$pid"
  fi
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || say "round $round: exit code $code, wanted 0 (stderr: $(head -c 500 err.txt))"
  [ ! -s out.txt ] || say "round $round: stdout should be empty, was \"$(cat out.txt)\""
done

[ "$fail" = 0 ] && echo "quick click: all good"
exit "$fail"
