#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes corpus/window_score_rank11_debut2_hint_f2.replay, if it is not there
# yet, by playing the real window under Xvfb with xdotool: a score game at
# rank 11, debut 2, the hint on, pieces moved, turned, mirrored and swapped
# and dropped until the well is full, with tables anybody beats; the record
# goes under the name "Window". The replay so carries the window's timing
# (the host rests between the clock's hundredths, keys come between polls),
# which no script gives. A replay once in the corpus is never made again.
# Usage: make_window.sh PATH/TO/floksi
set -u
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
floksi=$(abs "$1")
here=$(cd "$(dirname "$0")" && pwd)
target=$here/corpus/window_score_rank11_debut2_hint_f2.replay
[ -e "$target" ] && { echo "$(basename "$target") is there already"; exit 0; }
work=$(mktemp -d)
cd "$work" || exit 1
. "$here/../host_sdl/own_display.sh"
export FLOKSI_MESSAGE_BOX=0 XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"

. "$here/easy_tables.sh"
easy_tables

"$floksi" --scale=2 quiet >out.txt 2>err.txt &
pid=$!
window=$(floksi_window)
sleep 1.5
xdotool windowfocus --sync "$window"
# Rank 11 (ten steps down), then the debut's field, one step down: debut 2.
for _ in $(seq 10); do xdotool key Down; sleep 0.05; done
xdotool key Right; sleep 0.05
xdotool key Down; sleep 0.05
xdotool key F2
sleep 0.3
xdotool key F10
# Each piece: a move or two, a turn, a mirror or a swap, then the drop.
for keys in "Home Up" "Prior Prior" "F1 Home" "F2 Up Up" "Prior F1" "Home Home Up" \
            "Up" "Prior" "F2" "Home" "" "" "" ""; do
  for k in $keys; do xdotool key "$k"; sleep 0.06; done
  xdotool key space
  sleep 0.3
done
floksi_name_and_leave Window "$pid" || { echo "the game did not end"; exit 1; }
wait "$pid"

set -- cgaflk.replays/*.replay
[ "$#" = 1 ] && [ -f "$1" ] || { echo "no single replay was left: $(ls cgaflk.replays 2>&1)"; exit 1; }
cp "$1" "$target"
echo "$(basename "$target"): $(basename "$1")"
