#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The running game maps no network library. With no hall set, floksi (SDL's
# dummy drivers, its window up) maps no libcurl and starts nothing. With a
# hall set it still maps none: floksi-send, its one child, does, with nothing
# of the game's open but the socket on its standard input and the standard
# output and errors (a descriptor the game was started with stays the
# game's), in a process group of its own, and asking the hall for challenges;
# the game killed, it ends at once, having nothing to send.
# Usage: lean_game.sh PATH/TO/floksi
test_name="hall lean game"
. "$(dirname "$0")/../host_sdl/test_setup.sh"
. "$here/hall_setup.sh"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# up ENV...: floksi in the background, its pid in $pid, waited for until its
# window is up.
up() {
  rm -f trace.txt
  env "$@" FLOKSI_TRACE=trace.txt "$floksi" quiet >out.txt 2>err.txt 7>open.txt &
  pid=$!
  for _ in $(seq 100); do
    grep -qs "^[0-9]* window " trace.txt && return 0
    sleep 0.1
  done
  say "$*: the window never came up: $(head -c 300 err.txt)"
}
children() { cat /proc/"$pid"/task/*/children 2>/dev/null; }
# ended PID: gone, or a zombie nobody reaped yet.
ended() { [ ! -e "/proc/$1" ] || [ "$(sed 's/.*) \([A-Z]\).*/\1/' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
no_curl() { ! grep -q libcurl "/proc/$1/maps"; }

# 1. No hall: no network library, no child.
up FLOKSI_HALL=
no_curl "$pid" || say "with no hall set, floksi maps libcurl"
[ -z "$(children)" ] || say "with no hall set, floksi started $(children)"
grep -c '\.so' "/proc/$pid/maps" >/dev/null || say "the game's maps could not be read"
kill -TERM "$pid"
wait "$pid"

# 2. A hall set: the network is floksi-send's alone.
start_hall got
up FLOKSI_HALL="$hall_url"
for _ in $(seq 100); do grep -qs "GET /api/challenge 200" got/requests.txt && break; sleep 0.1; done
grep -qs "GET /api/challenge 200" got/requests.txt || say "floksi-send asked the hall for no challenge"
no_curl "$pid" || say "with a hall set, floksi itself maps libcurl"
set -- $(children)
if [ "$#" != 1 ]; then
  say "with a hall set, floksi has $# children ($*), wanted floksi-send alone"
else
  child=$1
  [ "$(basename "$(readlink "/proc/$child/exe")")" = floksi-send ] ||
    say "floksi's child is $(readlink "/proc/$child/exe"), not floksi-send"
  grep -q libcurl "/proc/$child/maps" || say "floksi-send maps no libcurl: what does the requests?"
  [ "$(readlink "/proc/$pid/fd/7")" = "$work/open.txt" ] || say "the game lost the descriptor it was started with"
  # Its own (a pipe that wakes its sender, a connection to the hall) are
  # none of the game's.
  game_fds=$(for fd in /proc/"$pid"/fd/*; do readlink "$fd"; done)
  for fd in $(ls "/proc/$child/fd"); do
    [ "$fd" -le 2 ] && continue
    target=$(readlink "/proc/$child/fd/$fd")
    printf '%s\n' "$game_fds" | grep -qxF "$target" && say "floksi-send holds the game's $target as $fd"
  done
  case $(readlink "/proc/$child/fd/0") in
    socket:*) ;;
    *) say "floksi-send's standard input is $(readlink "/proc/$child/fd/0"), not the game's socket" ;;
  esac
  pgrp=$(sed 's/.*) [A-Z] [0-9]* \([0-9]*\).*/\1/' "/proc/$child/stat")
  [ "$pgrp" = "$child" ] || say "floksi-send is in process group $pgrp, not one of its own"
fi
kill -KILL "$pid"
wait "$pid" 2>/dev/null
if [ -n "${child:-}" ]; then
  for _ in $(seq 50); do ended "$child" && break; sleep 0.1; done
  ended "$child" || { say "floksi-send outlived the game killed by 5 s"; kill "$child"; }
fi
stop_hall

[ "$fail" = 0 ] && echo "hall lean game: all good"
exit "$fail"
