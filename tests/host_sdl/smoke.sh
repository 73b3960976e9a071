#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The real floksi, headless (SDL's dummy video and sound): it starts, reaches
# the main menu and quits on the byte 137 ("Й"); it ends cleanly when told to
# stop; without a display it says so in one line and exits with 1.
# Usage: smoke.sh PATH/TO/floksi
set -u
floksi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
say() { echo "smoke: $*"; fail=1; }
lines() { if [ -s "$1" ]; then wc -l <"$1" | tr -d ' '; else echo 0; fi; }

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
unset FLOKSI_SCALE FLOKSI_FULLSCREEN FLOKSI_ASPECT FLOKSI_MOUSE FLOKSI_TRACE FLOKSI_KEYS_AT_START
# No message box may wait for a click here.
export FLOKSI_MESSAGE_BOX=0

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

# 2. Told to stop (SIGTERM, as when the session ends): exit 0, no farewell line.
FLOKSI_TRACE=trace2.txt timeout 20 "$floksi" quiet >out2.txt 2>err2.txt &
pid=$!
# Once the window is up, SDL has its signal handlers (the trace is only
# written at the end, so a moment's wait it is).
sleep 1
kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" = 0 ] || say "SIGTERM: exit code $code, wanted 0"
[ ! -s out2.txt ] || say "SIGTERM: stdout should be empty, was \"$(cat out2.txt)\""

# 2b. Stopped in every screen, by SIGTERM or SIGINT (both arrive as the
#     window's close): exit 0, no farewell line, the record file untouched.
head -c 760 /dev/urandom >cgaflk.hit  # any 760 bytes are tables
cp cgaflk.hit records.before
for screen in "menu:" "instructions:0 61" "speed game:0 59" "score game:0 60" "boss screen:27"; do
  name=${screen%%:*}
  keys=${screen#*:}
  for signal in TERM INT; do
    FLOKSI_KEYS_AT_START="$keys" timeout 20 "$floksi" quiet >out5.txt 2>err5.txt &
    pid=$!
    # The trace is written at the end, so give the screen a moment instead.
    sleep 1
    kill -"$signal" "$pid"
    wait "$pid"
    code=$?
    [ "$code" = 0 ] || say "SIG$signal in the $name: exit code $code, wanted 0"
    [ ! -s out5.txt ] || say "SIG$signal in the $name: stdout should be empty, was \"$(cat out5.txt)\""
    cmp -s cgaflk.hit records.before || say "SIG$signal in the $name: the record file changed"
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
