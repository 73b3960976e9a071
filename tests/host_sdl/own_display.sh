# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the tests of the real window, after test_setup.sh: an Xvfb
# display of the test's own, never the player's, in DISPLAY
# (FLOKSI_TEST_SCREEN, default 1024x768, its size); it goes when the test
# ends. Needs $work (the test's directory); exits 77 (a skip) when Xvfb or
# xdotool is missing.
for tool in Xvfb xdotool xwininfo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: no $tool"; exit 77; }
done
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${FLOKSI_TEST_SCREEN:-1024x768}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy

# floksi_window: waits up to 10 s for floksi's window to be mapped and prints
# its id (nothing if none came). A window only made, not yet mapped, takes no
# focus: a key sent to it then goes nowhere, as on a loaded machine it did.
floksi_window() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --class floksi 2>/dev/null | head -1 | grep . && return 0
    sleep 0.1
  done
  return 1
}

# floksi_fill_the_well: once floksi has started, waits for its window, then
# plays a score game at rank 12 (pieces fall a row every 50 ms), each piece
# dropped where it comes in: the well is full in a second or two, and with
# tables anybody beats the round ends in a record.
floksi_fill_the_well() {
  window=$(floksi_window)
  sleep 1.5
  xdotool windowfocus --sync "$window"
  for _ in $(seq 11); do xdotool key Down; sleep 0.05; done
  xdotool key F2
  sleep 0.3
  for _ in $(seq 12); do xdotool key space; sleep 0.15; done
}

# floksi_name_and_leave NAME PID [ERASE]: once a round has ended in a record,
# types NAME into the record's field (first taking away, with ERASE
# Backspaces, 10 if not given, the Spaces that floksi_fill_the_well, which
# never looks, may have pressed once the field showed; those pressed before
# it are the round's, never the name's), then Esc from the menu and Esc on
# the screen after it end the game. Returns 1, having killed it, if the game
# PID did not end within 5 s.
floksi_name_and_leave() {
  sleep 2
  for _ in $(seq "${3:-10}"); do xdotool key BackSpace; done
  xdotool type "$1"
  xdotool key Return
  # The tables are drawn again, then the menu.
  sleep 4
  xdotool key Escape
  sleep 0.5
  xdotool key Escape
  for _ in $(seq 50); do kill -0 "$2" 2>/dev/null || return 0; sleep 0.1; done
  kill "$2" 2>/dev/null
  return 1
}

# floksi_quit_on_shorti PID: the Cyrillic "Й" quits the menu with the
# farewell. xdotool lends a spare key code to such a letter and takes it
# back at once, and a busy program may look the code up too late and find
# nothing; so Й is sent until the game PID has ended, at most five times,
# two seconds apart: longer than the farewell lasts, since xdotool lending a
# key code again while the game closes its window can end it with an X error.
# Returns 1 if it never ended.
floksi_quit_on_shorti() {
  for _ in 1 2 3 4 5; do
    xdotool key shift+Cyrillic_shorti
    for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  done
  return 1
}
