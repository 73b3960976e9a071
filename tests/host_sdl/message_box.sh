#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A failure that ends the game, started the way the desktop menu starts it
# (stderr goes to no terminal): the message is on stderr and in a box in
# front of the player, and the program ends with 1 once the box is closed.
# FLOKSI_MESSAGE_BOX=0 ends it at once, with no box, for automated runs.
# Usage: message_box.sh PATH/TO/floksi   (under an Xvfb of its own)
test_name="message box"
. "$(dirname "$0")/test_setup.sh"
. "$here/own_display.sh"
unset FLOKSI_MESSAGE_BOX  # the box is what is tested, until the second half

# The box: a top-level window named "floksi" beside the game's own "ФЛОКСИ".
box() { xwininfo -root -tree 2>/dev/null | awk '/ "floksi": \(\)/ {print $1; exit}'; }

head -c 500 /dev/zero >cgaflk.hit
"$floksi" quiet >out.txt 2>err.txt &
pid=$!
shown=
for _ in $(seq 100); do
  shown=$(box)
  [ -n "$shown" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$shown" ]; then
  say "no box came (stderr: $(cat err.txt))"
  kill "$pid" 2>/dev/null
else
  kill -0 "$pid" 2>/dev/null || say "the program did not wait for the box to be closed"
  xdotool windowfocus --sync "$shown" && xdotool key Return
fi
wait "$pid"
code=$?
[ "$code" = 1 ] || say "exit code $code, wanted 1"
grep -q "cgaflk.hit has 500 bytes where 760 are expected" err.txt ||
  say "stderr does not carry the message: $(cat err.txt)"

# Boxes off: the same message, no box, no wait.
FLOKSI_MESSAGE_BOX=0 timeout 20 "$floksi" quiet >out2.txt 2>err2.txt
code=$?
[ "$code" = 1 ] || say "FLOKSI_MESSAGE_BOX=0: exit code $code, wanted 1 at once"
grep -q "cgaflk.hit has 500 bytes where 760 are expected" err2.txt ||
  say "FLOKSI_MESSAGE_BOX=0: stderr does not carry the message: $(cat err2.txt)"

[ "$fail" = 0 ] && echo "message box: all good"
exit "$fail"
