#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# floksi --submit=FILE... against a stand-in hall: the corpus's replays are
# acknowledged with their SHA-256 as the id (twice: the second time as one
# the hall has), one line each, exit 0, and the hall got the very bytes and no
# challenge's token; a file that is no replay, or one over 1 MiB, is refused
# with the hall's reason, a busy hall, a hall that closes without a word and a hall that is
# not there leave the files unsent: exit 1; without a hall set, or with an
# address that is none, exit 2 and nothing sent.
# Usage: submit.sh PATH/TO/floksi
test_name="hall submit"
. "$(dirname "$0")/../host_sdl/test_setup.sh"
. "$here/hall_setup.sh"
corpus=$here/../replays/corpus
a=$corpus/score_rank5_debut3_hint_boss_f2.replay
b=$corpus/window_score_rank11_debut2_hint_f2.replay

start_hall got
for round in first second; do
  FLOKSI_HALL=$hall_url timeout 60 "$floksi" --submit="$a" "$b" >out.txt 2>err.txt
  code=$?
  [ "$code" = 0 ] || say "$round --submit exited $code, wanted 0: $(cat out.txt err.txt)"
  for f in "$a" "$b"; do
    sha=$(sha256sum "$f" | cut -d' ' -f1)
    grep -qx "$f: $sha queued" out.txt || say "$round --submit: no line \"$f: $sha queued\" in: $(cat out.txt)"
    cmp -s "$f" "got/$sha.replay" || say "the hall did not get the bytes of $f"
  done
  [ "$(wc -l <out.txt)" = 2 ] || say "$round --submit printed other lines too: $(cat out.txt)"
done
[ "$(count_files got/*.token)" = 0 ] || say "--submit sent a challenge's token it never had"
grep -q "POST /api/replays 200" got/requests.txt || say "the second --submit was not answered as one the hall has"

# The hall's own reason for a body that is no replay; the others still go.
echo "no replay at all" >junk.replay
"$floksi" --hall="$hall_url" --submit=junk.replay --submit="$a" >out.txt 2>err.txt
code=$?
[ "$code" = 1 ] || say "--submit of junk exited $code, wanted 1"
grep -qx "junk.replay: refused: this is not a replay" out.txt || say "junk: wanted the hall's reason, got: $(cat out.txt)"
grep -q "^$a: [0-9a-f]\{64\} queued$" out.txt || say "a replay after the junk was not sent: $(cat out.txt)"
# Over 1 MiB: 413, never to be taken.
head -c 1100000 /dev/zero >large.replay
"$floksi" --hall="$hall_url" --submit=large.replay >out.txt 2>err.txt
code=$?
[ "$code" = 1 ] && grep -qx "large.replay: refused: the file is over 1 MiB" out.txt ||
  say "a file over 1 MiB: exit $code, $(cat out.txt err.txt)"
"$floksi" --hall="$hall_url" --submit=missing.replay >out.txt 2>err.txt
[ "$?" = 1 ] && grep -q "^missing.replay: not sent: " out.txt || say "a missing file: $(cat out.txt err.txt)"
stop_hall

# Busy (503), silent (no answer), absent: not sent, exit 1.
for mode in busy silent; do
  start_hall "$mode" --mode="$mode" --busy=100
  timeout 60 "$floksi" --hall="$hall_url" --submit="$a" >out.txt 2>err.txt
  code=$?
  [ "$code" = 1 ] || say "$mode hall: exit $code, wanted 1"
  grep -q "^$a: not sent: " out.txt || say "$mode hall: wanted \"not sent\", got: $(cat out.txt)"
  stop_hall
done
timeout 60 "$floksi" --hall="$hall_url" --submit="$a" >out.txt 2>err.txt
code=$?
[ "$code" = 1 ] && grep -q "^$a: not sent: " out.txt || say "no hall there: exit $code: $(cat out.txt)"

# No hall set, or a setting that is no address: exit 2, one line, nothing printed.
"$floksi" --submit="$a" >out.txt 2>err.txt
code=$?
[ "$code" = 2 ] && [ ! -s out.txt ] && grep -q "no hall is set" err.txt ||
  say "--submit without a hall: exit $code, $(cat out.txt err.txt)"
for bad in ftp://127.0.0.1 "http://" "http://host name" "http://127.0.0.1/?x=1" "http://u@127.0.0.1/"; do
  "$floksi" --hall="$bad" --submit="$a" >out.txt 2>err.txt
  code=$?
  [ "$code" = 2 ] && grep -q "is not a hall's address" err.txt || say "--hall=$bad: exit $code, $(cat err.txt)"
done
FLOKSI_HALL=ftp://127.0.0.1 "$floksi" --submit="$a" >out.txt 2>err.txt
code=$?
[ "$code" = 2 ] && grep -q "^floksi: FLOKSI_HALL=ftp://127.0.0.1 is not a hall's address" err.txt ||
  say "FLOKSI_HALL=ftp://...: exit $code, $(cat err.txt)"

[ "$fail" = 0 ] && echo "hall submit: all good"
exit "$fail"
