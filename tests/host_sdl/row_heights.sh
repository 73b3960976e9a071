#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Every row of the picture as high as every other, in a shot of the real
# window: at 960x720 (3.6 screen rows a CGA row) and in fullscreen at
# 1920x1080 (4.8), each border between rows lies within a twentieth of a
# pixel of where it should, the sharp scaling mixing only the row a border
# runs through; --filter=nearest puts borders up to half a pixel off, and
# mixes nothing; at a whole scale (square pixels, 3 times) nothing is mixed either.
# Usage: row_heights.sh PATH/TO/floksi   (under an Xvfb of its own)
test_name="row heights"
. "$(dirname "$0")/test_setup.sh"
command -v xwd >/dev/null 2>&1 || { echo "row heights: skipped: no xwd (x11-apps)"; exit 77; }
FLOKSI_TEST_SCREEN=1920x1080
. "$here/own_display.sh"

# shot NAME ARGS...: the menu in a window started with ARGS, as NAME.xwd.
shot() {
  name=$1
  shift
  "$floksi" "$@" quiet >/dev/null 2>>err.txt &
  pid=$!
  window=$(floksi_window)
  sleep 2  # the menu drawn, even on a slow or busy machine
  xwd -id "$window" -silent >"$name.xwd"
  kill -TERM "$pid"
  wait "$pid"
}

# name | arguments | the picture's area in the window | worst error allowed | mixed rows?
while IFS='|' read -r name args area limit mixes; do
  shot "$name" $args
  result=$(python3 "$here/row_heights.py" "$name.xwd" $area)
  worst=$(echo "$result" | sed 's/.*worst error \([0-9.]*\) px.*/\1/')
  mixed=$(echo "$result" | sed 's/.*mixed rows \([0-9]*\).*/\1/')
  borders=$(echo "$result" | sed 's/borders \([0-9]*\),.*/\1/')
  [ "$borders" -gt 100 ] || say "$name: only $borders borders seen ($result)"
  if [ "$limit" = "over" ]; then
    awk -v w="$worst" 'BEGIN { exit !(w > 0.3) }' || say "$name: nearest rows look even ($result)"
  else
    awk -v w="$worst" -v l="$limit" 'BEGIN { exit !(w <= l) }' || say "$name: uneven rows ($result)"
  fi
  if [ "$mixes" = yes ]; then [ "$mixed" -gt 0 ] || say "$name: no row mixed ($result)"; fi
  if [ "$mixes" = no ]; then [ "$mixed" = 0 ] || say "$name: rows mixed ($result)"; fi
  echo "row heights: $name: $result"
done <<'CASES'
960x720|--scale=3 --window|0 0 960 720|0.05|yes
1920x1080|--fullscreen|320 60 1280 960|0.05|yes
960x720 nearest|--scale=3 --window --filter=nearest|0 0 960 720|over|no
960x600 square pixels, a whole scale|--scale=3 --window --aspect=0|0 0 960 600|0.001|no
CASES

[ "$fail" = 0 ] && echo "row heights: all good"
exit "$fail"
