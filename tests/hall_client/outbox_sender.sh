#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The outbox's sender in the real floksi (SDL's dummy drivers) against a
# stand-in hall: a replay left in the outbox by an earlier run is sent at the
# start with the token beside it, after the Retry-After of a busy hall, and
# removed once acknowledged; one the hall refuses moves to outbox/refused/ with
# the hall's answer beside it; with no hall there the file stays (and what a
# drop killed long ago left goes); a request
# the hall keeps waiting does not keep the program from ending when told to;
# a hall slow to give its challenge costs the start nothing.
# Usage: outbox_sender.sh PATH/TO/floksi
test_name="hall outbox sender"
. "$(dirname "$0")/../host_sdl/test_setup.sh"
. "$here/hall_setup.sh"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
outbox=$XDG_STATE_HOME/floksi/outbox
corpus=$here/../replays/corpus
replay=$corpus/speed_rank1_to_20_rows_f2.replay
mkdir -p "$outbox"

# started: floksi in the background in the menu, with the hall set, its pid in $pid.
started() {
  env --default-signal=INT FLOKSI_HALL="$hall_url" "$floksi" quiet >out.txt 2>err.txt &
  pid=$!
}
# ended: tells it to stop (SIGTERM) and waits 10 s at most; fails if it took
# longer. The tenths of a second it took in $tenths.
ended() {
  kill -TERM "$pid" 2>/dev/null
  tenths=0
  while [ "$tenths" -lt 100 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; tenths=$((tenths + 1)); done
  if kill -0 "$pid" 2>/dev/null; then
    say "$1: floksi did not end within 10 s of SIGTERM"
    kill -KILL "$pid"
  fi
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || say "$1: floksi ended with $code (stderr: $(head -c 500 err.txt))"
}
# waits: up to 20 s until the test "$@" holds.
waits() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}

# 1. Left from before, the hall busy at first: sent after its Retry-After, with its token.
cp "$replay" "$outbox/left.replay"
echo "token-of-before" >"$outbox/left.token"
start_hall got --mode=busy --busy=1 --retry-after=2
started
sha=$(sha256sum "$replay" | cut -d' ' -f1)
waits test -f "got/$sha.replay" || say "the replay left in the outbox never reached the hall"
waits test ! -e "$outbox/left.replay" || say "an acknowledged replay stayed in the outbox"
ended "busy, then taking"
cmp -s "$replay" "got/$sha.replay" || say "the hall did not get the replay's bytes"
[ "$(cat "got/$sha.token" 2>/dev/null)" = "token-of-before" ] || say "the hall did not get the token beside the replay"
[ -e "$outbox/left.token" ] && say "an acknowledged replay's token stayed in the outbox"
python3 -c "
import sys
posts = [l.split() for l in open('got/requests.txt') if ' POST ' in l]
if [p[3] for p in posts] != ['503', '202']: sys.exit(f'the posts were answered {[p[3] for p in posts]}')
if float(posts[1][0]) - float(posts[0][0]) < 1.9: sys.exit('it was sent again before the Retry-After of 2 s')
" 2>check.txt || say "busy hall: $(cat check.txt)"
grep -q "GET /api/challenge 200" got/requests.txt || say "the start asked the hall for no challenge"
stop_hall

# 2. Refused: into refused/, with the hall's answer.
cp "$replay" "$outbox/bad.replay"
start_hall refusing --mode=refuse
started
waits test -f "$outbox/refused/bad.replay" || say "a refused replay did not move to refused/"
ended "refusing"
grep -q "400" "$outbox/refused/bad.answer" 2>/dev/null && grep -q "this is not a replay" "$outbox/refused/bad.answer" ||
  say "the hall's answer is not beside the refused replay: $(cat "$outbox/refused/bad.answer" 2>&1)"
[ -e "$outbox/bad.replay" ] && say "the refused replay is also still in the outbox"
stop_hall

# 3. No hall there: the file stays for the next start. 4. A hall that keeps
# the post waiting: the program still ends at once when told to.
# What a game killed in the middle of a drop left an hour ago goes; a token
# whose replay may be on its way this moment stays.
cp "$replay" "$outbox/stays.replay"
echo half >"$outbox/.drop-1-1.tmp"
echo token >"$outbox/orphan.token"
touch -d '-1 hour' "$outbox/.drop-1-1.tmp" "$outbox/orphan.token"
echo token >"$outbox/coming.token"
started
sleep 3
ended "no hall"
[ -f "$outbox/stays.replay" ] || say "with no hall there, the replay left the outbox"
[ -e "$outbox/.drop-1-1.tmp" ] && say "a drop left by a killed game an hour ago stayed"
[ -e "$outbox/orphan.token" ] && say "a token without its replay, an hour old, stayed"
[ -e "$outbox/coming.token" ] || say "a new token whose replay may be coming was removed"
rm -f "$outbox/coming.token"
start_hall hanging --mode=hang
started
waits grep -qs "POST /api/replays hang" hanging/requests.txt || say "the sender did not post to the hall that hangs"
sender=$(cat /proc/"$pid"/task/*/children 2>/dev/null | tr -d " ")
ended "a hall that keeps the post waiting"
[ "$tenths" -lt 30 ] || say "a post the hall kept waiting held up the program's end for $tenths tenths of a second"
# floksi-send goes on with its post after the game's end, 10 s at most.
if [ -n "$sender" ]; then
  for _ in $(seq 150); do
    [ -e "/proc/$sender" ] && [ "$(sed 's/.*) \([A-Z]\).*/\1/' "/proc/$sender/stat" 2>/dev/null)" != Z ] || break
    sleep 0.1
  done
  [ -e "/proc/$sender" ] && [ "$(sed 's/.*) \([A-Z]\).*/\1/' "/proc/$sender/stat" 2>/dev/null)" != Z ] &&
    { say "floksi-send was still posting to the hall 15 s after the game ended"; kill "$sender"; }
else
  say "no floksi-send beside the game"
fi
[ -f "$outbox/stays.replay" ] || say "a replay whose post was cut short left the outbox"
stop_hall

# 5. A hall slow to give its challenge: the game starts without it (it is
# asked for beside the game), and ends (the quit key waiting) long before the
# hall would answer.
start_hall slow --challenge-delay=20
begin=$(date +%s)
FLOKSI_KEYS_AT_START=137 FLOKSI_HALL="$hall_url" timeout 30 "$floksi" quiet >out.txt 2>err.txt
code=$?
took=$(($(date +%s) - begin))
[ "$code" = 0 ] || say "with a slow hall: exit $code (stderr: $(head -c 500 err.txt))"
[ "$took" -lt 10 ] || say "a hall slow to give its challenge kept the game $took s"
stop_hall

[ "$fail" = 0 ] && echo "hall outbox sender: all good"
exit "$fail"
