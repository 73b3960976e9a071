#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A record set in the real window leaves its round's replay in
# cgaflk.replays/, of format 2; the runner's --verify proves it (its start one
# the game reaches, its outcome derived: the game, the rank, the name typed
# and the points played) and refuses a copy with one key changed (its check
# made good again); floksi --replay plays it in the window to its end and
# exits 0, leaving the player's tables as they were; Esc ends a replay early,
# also with 0; --record keeps a whole run that plays to its end too, also
# one that a SIGTERM ended.
# Usage: replay_window.sh PATH/TO/floksi PATH/TO/floksi-script PATH/TO/replay_tool
test_name="replay window"
. "$(dirname "$0")/test_setup.sh"
runner=$(abs "$2")
inspect=$(abs "$3")
. "$here/own_display.sh"

# Tables anybody beats: every time 99:59.99, every score 0.
. "$here/../replays/easy_tables.sh"
easy_tables
cp cgaflk.hit tables-before

# A score game at rank 12 (pieces fall a row every 50 ms), each piece dropped
# where it comes in: the well is full in a second or two. Then a name.
"$floksi" --scale=2 --record=run.replay quiet >out.txt 2>err.txt &
pid=$!
floksi_fill_the_well
floksi_name_and_leave tester "$pid" || say "the game did not end"
wait "$pid"
code=$?
[ "$code" = 0 ] || say "the game ended with $code (stderr: $(head -c 500 err.txt))"

set -- cgaflk.replays/*.replay
if [ "$#" != 1 ] || [ ! -f "$1" ]; then
  say "wanted one replay in cgaflk.replays/, found: $(ls cgaflk.replays 2>&1)"
  exit 1
fi
replay=$1
case $(basename "$replay") in
  20[0-9][0-9]-[01][0-9]-[0-3][0-9]_[0-2][0-9].[0-5][0-9].[0-5][0-9]_score_[0-9]*.replay) ;;
  *) say "the replay's name $(basename "$replay") does not tell date, game and result" ;;
esac

"$runner" --verify "$replay" >verify.txt 2>&1 || say "--verify refused the replay: $(cat verify.txt)"
grep -q "the score game, rank 12" verify.txt || say "--verify does not state the round: $(cat verify.txt)"
# Bytes 8 and 9, little-endian: the format; byte 10: the kind (1 a record's round).
head=$(od -An -tu1 -j8 -N3 "$replay" | tr -s ' ' | sed 's/^ //')
[ "$head" = "2 0 1" ] || say "the replay's format and kind are bytes $head, wanted 2 0 1"
"$runner" --verify --json "$replay" >verify.json 2>verify-json.txt
code=$?
[ "$code" = 0 ] || say "--verify --json exited $code, wanted 0: $(cat verify-json.txt)"
# What the verifier derived is what was played: a score game at rank 12, one
# record in the score table, points for it, the name as typed.
python3 -c "
import json, sys
v = json.load(open('verify.json'))
want = {'trust': 'proven', 'format': 2, 'game': 'score', 'rank': 12, 'table': 2, 'place': 1,
        'name': 'tester', 'seed_source': 'clock'}
wrong = {k: v.get(k) for k in want if v.get(k) != want[k]}
if v.get('score', 0) <= 0 or v.get('time', 0) <= 0 or v.get('keys', 0) < 12: wrong['score, time, keys'] = (v.get('score'), v.get('time'), v.get('keys'))
if wrong: sys.exit(f'wanted {want}, found {wrong}')
" 2>json-check.txt || say "--verify --json: $(cat json-check.txt): $(cat verify.json)"
"$inspect" alter-key "$replay" altered.replay 2>tool.txt || say "replay_tool could not alter a key: $(cat tool.txt)"
"$runner" --verify altered.replay >altered.txt 2>&1
code=$?
[ "$code" = 1 ] || say "--verify of a copy with one key changed exited $code, wanted 1: $(cat altered.txt)"
cp "$replay" flipped.replay
printf 'X' | dd of=flipped.replay bs=1 seek=200 conv=notrunc 2>/dev/null
"$runner" --verify flipped.replay >flipped.txt 2>&1
[ "$?" = 1 ] || say "--verify of a copy with a byte changed did not exit 1: $(cat flipped.txt)"
echo "not a replay" >junk.replay
"$runner" --verify junk.replay >junk.txt 2>&1
[ "$?" = 2 ] || say "--verify of a file that is no replay did not exit 2: $(cat junk.txt)"

# The whole run recorded alongside plays to its end too; it proves no
# record, so --verify refuses it.
"$runner" --replay run.replay >run.txt 2>&1 || say "the recorded run does not play to its end: $(cat run.txt)"
"$runner" --verify run.replay >run-verify.txt 2>&1
code=$?
[ "$code" = 1 ] || say "--verify of the recorded run exited $code, wanted 1: $(cat run-verify.txt)"

# Told to stop in the middle of a round (SIGTERM, as when the session ends),
# the game ends with 0 and keeps its recording as when its window is closed:
# whole, its check good, its log ending with the exit, and played to that end
# (where the runner finds the game going on, since it did not end by itself).
"$floksi" --scale=2 --record=stopped.replay quiet >stop-out.txt 2>stop-err.txt &
pid=$!
window=$(floksi_window)
sleep 1.5
xdotool windowfocus --sync "$window"
xdotool key F2
sleep 1
kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" = 0 ] || say "SIGTERM in a round: exit code $code, wanted 0 (stderr: $(head -c 500 stop-err.txt))"
"$inspect" dump stopped.replay >stopped.json 2>stopped-dump.txt ||
  say "the run recorded until a SIGTERM is not whole: $(cat stopped-dump.txt)"
python3 -c "
import json, sys
last = json.load(open('stopped.json'))['log']['records'][-1]
if last.get('type') != 'end' or last.get('code') != 0: sys.exit(f'its log ends with {last}')
" 2>stopped-check.txt || say "the run recorded until a SIGTERM: $(cat stopped-check.txt)"
"$runner" --replay stopped.replay >stopped.txt 2>&1 ||
  say "the run recorded until a SIGTERM does not play to its end: $(cat stopped.txt)"

# Watched in the window: to its end, exit 0; the player's tables untouched.
cp cgaflk.hit tables-after-game
start=$(date +%s)
"$floksi" --scale=2 --replay="$replay" >watch-out.txt 2>watch-err.txt
code=$?
[ "$code" = 0 ] || say "floksi --replay exited $code (stderr: $(head -c 500 watch-err.txt))"
cmp -s cgaflk.hit tables-after-game || say "watching a replay changed the player's record file"
[ "$(ls cgaflk.replays | wc -l)" = 1 ] || say "watching a replay kept another replay"
[ $(( $(date +%s) - start )) -ge 2 ] || say "the replay was not played at its own tempo"

# Esc ends it early, with 0, even pressed the moment the window shows, while
# the replay's start is still being set up (a key then once went into the
# keyboard buffer the start empties). A round of a minute, so that its own
# end cannot pass for the Esc's however slowly a loaded machine starts.
"$floksi" --scale=2 --replay="$here/../replays/corpus/speed_rank1_to_20_rows_f2.replay" \
  >esc-out.txt 2>esc-err.txt &
pid=$!
window=$(floksi_window)
xdotool windowfocus --sync "$window"
xdotool key Escape
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill "$pid" 2>/dev/null && say "Esc did not end the replay within 20 s"
wait "$pid"
code=$?
[ "$code" = 0 ] || say "a replay ended by Esc exited $code (stderr: $(head -c 500 esc-err.txt))"

[ "$fail" = 0 ] && echo "replay window: all good"
exit "$fail"
