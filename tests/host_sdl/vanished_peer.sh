#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The game is not ended by another X client's window vanishing: a peer drags
# a file over the game's window from a window it has already destroyed, so
# that the game's answer meets a window that is no more and the X server
# answers with a BadWindow error. The game plays on, takes its keys, and
# quits with the key Й, exit code 0, saying nothing about X on stderr.
# Usage: vanished_peer.sh PATH/TO/floksi PATH/TO/floksi_vanished_peer
#        (under an Xvfb of its own)
test_name="a vanished peer"
. "$(dirname "$0")/test_setup.sh"
. "$here/own_display.sh"
peer=$(abs "$2")
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE

"$floksi" --trace="$work/trace.txt" quiet >out.txt 2>err.txt &
pid=$!
window=$(floksi_window)
[ -n "$window" ] || say "no window came (stderr: $(cat err.txt))"
xdotool windowfocus --sync "$window"
# Three times, a second apart: the game has waited on its events in between.
for _ in 1 2 3; do
  "$peer" "$window" || say "the peer could not run"
  sleep 1
  kill -0 "$pid" 2>/dev/null || break
done
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  say "the game ended (exit code $?) when a peer's window vanished: $(head -c 2000 err.txt)"
  exit 1
fi
xdotool key Cyrillic_a
floksi_quit_on_shorti "$pid" || kill "$pid" 2>/dev/null
wait "$pid"
code=$?
[ "$code" = 0 ] || say "exit code $code, wanted 0 from the key Й (stderr: $(head -c 2000 err.txt))"
# The peer did provoke the error, and the game let it go.
grep -q "x error: window .* is gone (request 25); let go" trace.txt ||
  say "no X error about the vanished window was let go (the peer provoked none?)"
grep -q "X Error" err.txt && say "stderr tells of an X error: $(grep -m1 -A3 'X Error' err.txt)"
grep -q "AddressSanitizer" err.txt && say "the sanitizer reported: $(grep -m1 ERROR err.txt)"

[ "$fail" = 0 ] && echo "a vanished peer: all good"
exit "$fail"
