#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A record set in the real window with a hall set goes to the hall: the start
# took the hall's challenge, whose seed seeded the game, and the record's
# replay went through the outbox to the stand-in hall with the challenge's
# token; the runner's --verify proves the replay the hall got, its seed the
# one given. With the hall down a second record's replay stays in the outbox
# (seeded by the clock, no token), and the next start sends it.
# Usage: outbox_window.sh PATH/TO/floksi PATH/TO/floksi-script
test_name="hall outbox window"
. "$(dirname "$0")/../host_sdl/test_setup.sh"
runner=$(abs "$2")
. "$here/../host_sdl/own_display.sh"
. "$here/hall_setup.sh"
trap 'stop_hall; kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
outbox=$XDG_STATE_HOME/floksi/outbox
. "$here/../replays/easy_tables.sh"
easy_tables

# record_in_window: a score game at rank 12, each piece dropped where it
# comes in, so the well is full in a second or two; then a name, and the end.
record_in_window() {
  FLOKSI_HALL=$hall_url "$floksi" --scale=2 quiet >out.txt 2>err.txt &
  pid=$!
  floksi_fill_the_well
  floksi_name_and_leave "$1" "$pid" || say "$1: the game did not end"
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || say "$1: the game ended with $code (stderr: $(head -c 500 err.txt))"
}
# verified FILE KEY=VALUE...: the runner proves FILE, and its JSON has those values.
verified() {
  file=$1
  shift
  "$runner" --verify --json "$file" >verify.json 2>verify-err.txt || say "--verify refused $file: $(cat verify-err.txt)"
  python3 -c "
import json, sys
v = json.load(open('verify.json'))
for pair in sys.argv[1:]:
    k, want = pair.split('=', 1)
    if str(v.get(k)) != want: sys.exit(f'{k} is {v.get(k)}, wanted {want}')
" "$@" 2>verify-check.txt || say "$file: $(cat verify-check.txt)"
}
waits() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}
has_files() { [ "$(count_files "$1"/*.replay)" = "$2" ]; }

# 1. The hall is there: the record's replay reaches it, witnessed by its challenge.
start_hall got --seed=31337
record_in_window first
waits has_files got 1 || say "the record's replay did not reach the hall: $(ls got "$outbox" 2>&1)"
set -- got/*.replay
sent=$1
verified "$sent" trust=proven seed_source=given seed=31337 name=first
[ "$(cat "${sent%.replay}.token" 2>/dev/null)" = "stand-in-token-31337" ] ||
  say "the hall did not get the challenge's token with the replay"
set -- cgaflk.replays/*.replay
cmp -s "$1" "$sent" || say "the hall got other bytes than cgaflk.replays/ keeps"
waits has_files "$outbox" 0 || say "the acknowledged replay stayed in the outbox: $(ls "$outbox")"
stop_hall

# 2. The hall is down: the game starts all the same, seeded by the clock, and
# the replay stays in the outbox, with no token.
record_in_window second
has_files "$outbox" 1 || say "with the hall down, the replay is not in the outbox: $(ls "$outbox" 2>&1)"
[ "$(count_files "$outbox"/*.token)" = 0 ] || say "a token beside a round that had no challenge"
set -- "$outbox"/*.replay
verified "$1" trust=proven seed_source=clock name=second

# 3. The next start, the hall back: it is sent.
start_hall got --port="$hall_port" --seed=31337
FLOKSI_HALL=$hall_url "$floksi" --scale=2 quiet >out.txt 2>err.txt &
pid=$!
waits has_files got 2 || say "the replay left in the outbox was not sent at the next start"
waits has_files "$outbox" 0 || say "the replay sent at the next start stayed in the outbox"
kill -TERM "$pid"
wait "$pid"

[ "$fail" = 0 ] && echo "hall outbox window: all good"
exit "$fail"
