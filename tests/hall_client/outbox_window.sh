#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A record set in the real window with a hall set goes to the hall: a fresh
# challenge was at hand as the round started, its seed seeded that round (the
# replay's start: the challenge's seed, no draw before it), and the record's
# replay went through the outbox to the stand-in hall with that challenge's
# token; back in the menu the game asked for a new one for the next round.
# With the hall down a second record's replay stays in the outbox (seeded by
# the clock, no token, the moment it was written beside it; the runner's
# --verify proves it); so do those of a game whose floksi-send is missing or
# dies at once; and the next start sends them.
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
# The game is $game, floksi unless told.
record_in_window() {
  FLOKSI_HALL=$hall_url "${game:-$floksi}" --scale=2 quiet >out.txt 2>err.txt &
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
# The start as the file holds it: seed source 2 (a challenge), the seed, no
# draw, and the state that seed gives (the machine's spreading of a seed).
python3 -c "
import struct, sys
seed = 31337
m = 0xFFFFFFFF
z = (seed + 0x9E3779B9) & m
z = ((z ^ (z >> 16)) * 0x85EBCA6B) & m
z = ((z ^ (z >> 13)) * 0xC2B2AE35) & m
z ^= z >> 16
start = struct.pack('<BIQI', 2, seed, 0, z or 1)
if start not in open(sys.argv[1], 'rb').read(): sys.exit('its start is not the challenge seed\'s')
" "$sent" 2>start-check.txt || say "the replay the hall got: $(cat start-check.txt)"
token=$(cat "${sent%.replay}.token" 2>/dev/null)
case $token in
  stand-in-token-31337-[0-9]*) ;;
  *) say "the hall did not get a challenge's token with the replay (it got '$token')" ;;
esac
# The moment its well filled, the round told the hall so, with its token and
# the round's bytes, whose SHA-256 is the verifier's digest of the round.
verified "$sent" seed_source=challenge
python3 -c "
import hashlib, json, sys
if hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest() != json.load(open('verify.json')).get('round'):
    sys.exit('its bytes are not of the round the replay proves')
" "got/$token.end" 2>end-check.txt || say "the mark of the round's end: $(cat end-check.txt)"
grep -q 'POST /api/challenge/end 204' got/requests.txt || say "the round's end was never marked: $(cat got/requests.txt)"
[ "$(grep -c 'GET /api/challenge 200' got/requests.txt)" -gt "${token##*-}" ] 2>/dev/null ||
  say "no new challenge was asked for after the round took one: $(cat got/requests.txt)"
set -- cgaflk.replays/*.replay
cmp -s "$1" "$sent" || say "the hall got other bytes than cgaflk.replays/ keeps"
waits has_files "$outbox" 0 || say "the acknowledged replay stayed in the outbox: $(ls "$outbox")"
[ "$(count_files "$outbox"/*)" = 0 ] || say "what went beside the acknowledged replay stayed: $(ls "$outbox")"
stop_hall

# 2. The hall is down: the game starts all the same, seeded by the clock, and
# the replay stays in the outbox, with no token.
record_in_window second
has_files "$outbox" 1 || say "with the hall down, the replay is not in the outbox: $(ls "$outbox" 2>&1)"
[ "$(count_files "$outbox"/*.token)" = 0 ] || say "a token beside a round that had no challenge"
set -- "$outbox"/*.replay
verified "$1" trust=proven seed_source=clock name=second
# Beside it, when it was written: a moment of the last minute, in milliseconds.
written=$(cat "${1%.replay}.written" 2>/dev/null)
python3 -c "
import sys, time
if not 0 <= time.time() * 1000 - int(sys.argv[1]) < 60000: sys.exit(1)
" "$written" 2>/dev/null || say "the replay in the outbox has no moment of its writing beside it (it has '$written')"

# 3. The hall back, but floksi-send missing (a copy of the game alone in a
# folder, where it looks beside itself), then dying as it starts: the game
# plays all the same, and each record's replay waits in the outbox.
start_hall got --port="$hall_port" --seed=31337
mkdir lone dying
cp "$floksi" lone/floksi
cp "$floksi" dying/floksi
printf '#!/bin/sh\nkill -SEGV $$\n' >dying/floksi-send
chmod +x dying/floksi-send
game=$work/lone/floksi record_in_window third
grep -q "cannot start $work/lone/floksi-send" err.txt || say "no word of a missing floksi-send: $(head -c 300 err.txt)"
has_files "$outbox" 2 || say "with floksi-send missing, the record's replay is not in the outbox: $(ls "$outbox" 2>&1)"
game=$work/dying/floksi record_in_window fourth
grep -q "floksi-send has ended" err.txt || say "no word of floksi-send's end: $(head -c 300 err.txt)"
has_files "$outbox" 3 || say "with floksi-send dead, the record's replay is not in the outbox: $(ls "$outbox" 2>&1)"
has_files got 1 || say "the hall got replays from a game without floksi-send: $(ls got)"

# 4. The next start, floksi-send there: what waited is sent.
FLOKSI_HALL=$hall_url "$floksi" --scale=2 quiet >out.txt 2>err.txt &
pid=$!
waits has_files got 4 || say "the replays left in the outbox were not sent at the next start"
waits has_files "$outbox" 0 || say "the replay sent at the next start stayed in the outbox"
kill -TERM "$pid"
wait "$pid"

[ "$fail" = 0 ] && echo "hall outbox window: all good"
exit "$fail"
