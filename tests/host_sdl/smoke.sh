#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The real floksi, headless (SDL's dummy video and sound): it starts, reaches
# the main menu and quits on the byte 137 ("Й"); it ends cleanly when told to
# stop, before its window is up and in every screen; without a display it
# says so in one line and exits with 1.
# Usage: smoke.sh PATH/TO/floksi
test_name=smoke
. "$(dirname "$0")/test_setup.sh"
lines() { if [ -s "$1" ]; then wc -l <"$1" | tr -d ' '; else echo 0; fi; }
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# 1. Started with a parameter the menu comes at once; the key byte 137 waiting
#    in the keyboard buffer quits it with the farewell line.
FLOKSI_KEYS_AT_START=137 FLOKSI_TRACE=trace.txt timeout 20 "$floksi" quiet >out.txt 2>err.txt
code=$?
[ "$code" = 0 ] || say "quit key: exit code $code, wanted 0 (stderr: $(cat err.txt))"
[ "$(cat out.txt)" = "Program terminate normally." ] || say "quit key: stdout was \"$(cat out.txt)\""
# The only complaint: no sound, in one line.
[ "$(lines err.txt)" = 1 ] && grep -q "no sound" err.txt ||
  say "quit key: stderr should be the one no-sound line, was: $(cat err.txt)"
grep -q "^[0-9]* window " trace.txt || say "quit key: the trace shows no window"
grep -q " present " trace.txt || say "quit key: the trace shows no present of the menu"
grep -q " end 0" trace.txt || say "quit key: the trace does not end with the exit"

# started NAME=VALUE...: the game in the background with those in its
# environment, to be told to stop, its pid in $pid. A shell script's job in
# the background starts with SIGINT ignored, and the game keeps it so; here
# SIGINT stands for a terminal's Ctrl+C, so it is given its default back.
started() {
  env --default-signal=INT "$@" "$floksi" quiet >out.txt 2>err.txt &
  pid=$!
}
# Its exit code; it must end within 20 s, or it is killed.
ended() {
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
}
# Waits (10 s at most) until the game catches SIGTERM and SIGINT, which it
# does first thing: a signal sent before would find the loader, not the game.
catches_signals() {
  for _ in $(seq 1000); do
    caught=$(sed -n 's/^SigCgt:.*\(....\)$/\1/p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$caught" ] && [ $((0x$caught & 0x4002)) = $((0x4002)) ] && return 0
    sleep 0.01
  done
  return 1
}
# Waits (10 s at most) for the window's line in the trace $1, written at once.
window_up() {
  for _ in $(seq 100); do
    grep -q "^[0-9]* window " "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# 2. Told to stop (SIGTERM as when the session ends, SIGINT as Ctrl+C) before
#    the window is up: the trace is a pipe nobody reads yet, and the game
#    opens it before it makes its window, so it is held there until the
#    signal has come. Exit 0, no farewell line, nothing shown.
for signal in TERM INT; do
  rm -f trace.pipe
  mkfifo trace.pipe
  started FLOKSI_TRACE=trace.pipe
  catches_signals || say "SIG$signal before the window: the game never caught the signals"
  kill -"$signal" "$pid"
  timeout 20 cat trace.pipe >trace.txt
  ended
  code=$?
  what="SIG$signal before the window"
  [ "$code" = 0 ] || say "$what: exit code $code, wanted 0 (stderr: $(head -c 500 err.txt))"
  [ ! -s out.txt ] || say "$what: stdout should be empty, was \"$(cat out.txt)\""
  grep -q " present " trace.txt && say "$what: the menu was shown"
  grep -q " signal [0-9]" trace.txt && grep -q " end 0" trace.txt ||
    say "$what: the trace does not show the stop: $(tail -n 3 trace.txt)"
done

# 2b. Stopped in every screen, by SIGTERM or SIGINT: exit 0, no farewell
#     line, the record file untouched.
head -c 760 /dev/urandom >cgaflk.hit  # any 760 bytes are tables
cp cgaflk.hit records.before
for screen in "menu:" "instructions:0 61" "speed game:0 59" "score game:0 60" "boss screen:27"; do
  name=${screen%%:*}
  keys=${screen#*:}
  for signal in TERM INT; do
    rm -f trace.txt
    started FLOKSI_KEYS_AT_START="$keys" FLOKSI_TRACE=trace.txt
    what="SIG$signal in the $name"
    window_up trace.txt || say "$what: no window came"
    # The keys waiting at the start take the game to its screen in a moment;
    # should they be slower, the stop comes in the screen before, which must
    # end as well.
    sleep 0.3
    kill -"$signal" "$pid"
    ended
    code=$?
    [ "$code" = 0 ] || say "$what: exit code $code, wanted 0 (stderr: $(head -c 500 err.txt))"
    [ ! -s out.txt ] || say "$what: stdout should be empty, was \"$(cat out.txt)\""
    cmp -s cgaflk.hit records.before || say "$what: the record file changed"
  done
done
rm -f cgaflk.hit records.before

# 3. No display at all, whether X is asked for or SDL may fall back on a
#    driver that shows nothing (which floksi must not settle for): one clear
#    line on stderr, exit code 1.
for driver in x11 x11,offscreen; do
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER="$driver" timeout 20 "$floksi" >out3.txt 2>err3.txt
  code=$?
  what="no display (SDL_VIDEODRIVER=$driver)"
  [ "$code" = 1 ] || say "$what: exit code $code, wanted 1"
  [ "$(lines err3.txt)" = 1 ] || say "$what: stderr should be one line, was: $(cat err3.txt)"
  grep -q "cannot open a window" err3.txt || say "$what: stderr does not say so: $(cat err3.txt)"
  [ ! -s out3.txt ] || say "$what: stdout should be empty"
done

# 4. A nonsense setting is named on stderr and the program still runs.
FLOKSI_SCALE=huge FLOKSI_KEYS_AT_START=137 timeout 20 "$floksi" quiet >out4.txt 2>err4.txt
code=$?
[ "$code" = 0 ] || say "bad setting: exit code $code, wanted 0"
grep -q "FLOKSI_SCALE=huge" err4.txt || say "bad setting: stderr does not name it: $(cat err4.txt)"

[ "$fail" = 0 ] && echo "smoke: all good"
exit "$fail"
