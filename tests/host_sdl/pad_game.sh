#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A round played with a game pad only (SDL's virtual joystick, no hardware):
# floksi_pad_game ends with 0 on the boss screen, in the score game, with the
# points of the pieces it dropped.
# Usage: pad_game.sh PATH/TO/floksi_pad_game
test_name="pad game"
. "$(dirname "$0")/test_setup.sh"
timeout 60 "$floksi" outcome.txt >out.txt 2>err.txt
code=$?
[ "$code" = 0 ] || say "exit code $code, wanted 0 (stderr: $(head -c 500 err.txt))"
read -r _ game _ score _ boss <outcome.txt || say "no outcome written"
[ "${game:-}" = 2 ] || say "the score game was not played (game ${game:-?})"
[ "${score:-0}" -gt 0 ] || say "no piece landed (score ${score:-?})"
[ "${boss:-}" = 1 ] || say "the program did not end on the boss screen"
[ "$fail" = 0 ] && echo "pad game: all good ($(cat outcome.txt))"
exit "$fail"
