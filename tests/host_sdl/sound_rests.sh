#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The sound device is let go after a second of silence, so that a waiting game
# keeps no sound stream (and no sound server) busy, and is taken up again at
# the next key without the game waiting for it. SDL's "disk" driver stands in
# for a sound card. The trace tells when the device rested and woke.
# Usage: sound_rests.sh PATH/TO/floksi   (under an Xvfb of its own)
test_name="sound rests"
. "$(dirname "$0")/test_setup.sh"
. "$here/own_display.sh"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null

FLOKSI_TRACE="$work/trace.txt" "$floksi" --scale=2 quiet >out.txt 2>err.txt &
pid=$!
window=$(floksi_window)
xdotool windowfocus --sync "$window"
sleep 2.5
xdotool key Down
sleep 0.5
floksi_quit_on_shorti "$pid" || { say "the game did not quit on Й"; kill "$pid"; }
wait "$pid"
code=$?
[ "$code" = 0 ] || say "exit code $code, wanted 0 (stderr: $(head -c 500 err.txt))"

# The first rest comes about a second after the start's silence began (the
# trace's times are microseconds), a wake with the key, and no rest within
# the second after the key (Й, half a second after it, may have to be sent
# again, and then the game rests once more before it quits).
first_rest=$(awk '/sound rests/ { print $1; exit }' trace.txt)
key=$(awk '/key down Down/ { print $1; exit }' trace.txt)
wake=$(awk '/sound wakes/ { print $1; exit }' trace.txt)
[ -n "$first_rest" ] || say "the device never rested (trace: $(grep sound trace.txt | head -5))"
[ -n "$wake" ] || say "the device never woke for the key"
if [ -n "$first_rest" ] && [ -n "$key" ] && [ -n "$wake" ]; then
  [ "$first_rest" -le 1600000 ] || say "the first rest came at $first_rest us, over 1.6 s after the start"
  [ "$first_rest" -lt "$key" ] || say "the device rested only after the key"
  # The key's line is written after it has asked for the device, and the
  # device's thread may write its line first: a few milliseconds' leeway.
  [ "$wake" -ge $((key - 5000)) ] || say "the device woke at $wake us, before the key at $key us"
  late=$(awk -v k="$key" '/sound rests/ && $1 > k && $1 < k + 900000 { print $1; exit }' trace.txt)
  [ -z "$late" ] || say "the device rested at $late us, less than a second after the key at $key us"
fi

[ "$fail" = 0 ] && echo "sound rests: all good"
exit "$fail"
